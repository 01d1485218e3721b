/*
 * Encrypts and decrypts whole blocks with lookup tables computed at compile time. MakeKey comes
 * first: it expands the key into one schedule for encryption and a reversed one for decryption,
 * and sets the chain value. The public calls check their arguments and then hand each block to
 * encryptRaw or decryptRaw, which only read the object. Encrypt and Decrypt add the mode on top
 * and, in CBC and CFB, advance the chain block by block, so the order of calls on one object
 * matters.
 */
#include "transport/lan/rijndael.h"

#include <string.h>  // explicit_bzero

#include <algorithm>
#include <cstring>

namespace quelnet {
namespace {

using Byte = std::uint8_t;
using Word = std::uint32_t;

// Doubles a field element. When the top bit is shifted out, 0x1b folds it back in: 0x80 becomes
// 0x100, and after the XOR and the cut to a byte 0x1b remains.
constexpr Byte xtime(Byte x) { return static_cast<Byte>((x << 1) ^ ((x & 0x80) != 0 ? 0x1b : 0x00)); }

// Adds up the doublings of a that the set bits of b select; addition is XOR. For b = 3 that is a ^
// xtime(a).
constexpr Byte mul(Byte a, Byte b) {
    Byte p = 0;
    while (b != 0) {
        if ((b & 1) != 0) p ^= a;
        a = xtime(a);
        b = static_cast<Byte>(b >> 1);
    }
    return p;
}

constexpr Byte rotl8(Byte x, int n) { return static_cast<Byte>((x << n) | (x >> (8 - n))); }
// n must lie between 1 and 31, because a shift by the full 32 bits is undefined; makeTables keeps
// k = 0 away from it.
constexpr Word rotr32(Word x, int n) { return (x >> n) | (x << (32 - n)); }

// Substitution boxes, round tables and round constants, computed from the
// field arithmetic of GF(2^8) with the polynomial x^8 + x^4 + x^3 + x + 1.
struct Tables {
    std::array<Byte, 256> s{};
    std::array<Byte, 256> si{};
    std::array<std::array<Word, 256>, 4> te{};
    std::array<std::array<Word, 256>, 4> td{};
    // A 16-byte key with 32-byte blocks uses the most constants: with 120 schedule words, i / nk -
    // 1 reaches 116 / 4 - 1 = 28.
    std::array<Word, 30> rcon{};
};

constexpr Tables makeTables() {
    Tables t;
    // Powers of the generator 3 give logarithms, and from them inverses.
    std::array<Byte, 255> exp{};
    std::array<int, 256> log{};
    Byte p = 1;
    for (int i = 0; i < 255; ++i) {
        exp[static_cast<std::size_t>(i)] = p;
        log[p] = i;
        p = mul(p, 3);
    }
    for (int x = 0; x < 256; ++x) {
        const auto logx = log[static_cast<std::size_t>(x)];
        // The inverse of 3^n is 3^(255 - n). The remainder matters for x = 1: its logarithm 0
        // would give index 255, one past the table, and becomes 0 instead.
        const Byte inv = x == 0 ? Byte{0} : exp[static_cast<std::size_t>((255 - logx) % 255)];
        const Byte s = static_cast<Byte>(inv ^ rotl8(inv, 1) ^ rotl8(inv, 2) ^ rotl8(inv, 3) ^ rotl8(inv, 4) ^ 0x63);
        t.s[static_cast<std::size_t>(x)] = s;
        t.si[s] = static_cast<Byte>(x);
    }
    for (int x = 0; x < 256; ++x) {
        const auto ux = static_cast<std::size_t>(x);
        const Byte s = t.s[ux];
        // One table word holds a substituted byte already multiplied by its column of the mixing
        // matrix (2, 1, 1, 3), so a round needs just lookups and XORs. Tables 1 to 3 are the same
        // word rotated for the other rows.
        const Word e = (Word{mul(s, 2)} << 24) | (Word{s} << 16) | (Word{s} << 8) | Word{mul(s, 3)};
        const Byte si = t.si[ux];
        const Word d = (Word{mul(si, 14)} << 24) | (Word{mul(si, 9)} << 16) | (Word{mul(si, 13)} << 8) |
                       Word{mul(si, 11)};
        for (int k = 0; k < 4; ++k) {
            t.te[static_cast<std::size_t>(k)][ux] = k == 0 ? e : rotr32(e, 8 * k);
            t.td[static_cast<std::size_t>(k)][ux] = k == 0 ? d : rotr32(d, 8 * k);
        }
    }
    Byte rc = 1;
    for (auto& r : t.rcon) {
        r = Word{rc} << 24;
        rc = xtime(rc);
    }
    return t;
}

constexpr Tables kT = makeTables();

constexpr Byte b0(Word w) { return static_cast<Byte>(w >> 24); }
constexpr Byte b1(Word w) { return static_cast<Byte>(w >> 16); }
constexpr Byte b2(Word w) { return static_cast<Byte>(w >> 8); }
constexpr Byte b3(Word w) { return static_cast<Byte>(w); }

Word load(const Byte* p) { return (Word{p[0]} << 24) | (Word{p[1]} << 16) | (Word{p[2]} << 8) | Word{p[3]}; }

void store(Byte* p, Word w) {
    p[0] = b0(w);
    p[1] = b1(w);
    p[2] = b2(w);
    p[3] = b3(w);
}

Word subWord(Word w) {
    return (Word{kT.s[b0(w)]} << 24) | (Word{kT.s[b1(w)]} << 16) | (Word{kT.s[b2(w)]} << 8) | Word{kT.s[b3(w)]};
}

Word invMixColumn(Word w) {
    // The decryption tables include the inverse substitution; undo it first.
    return kT.td[0][kT.s[b0(w)]] ^ kT.td[1][kT.s[b1(w)]] ^ kT.td[2][kT.s[b2(w)]] ^ kT.td[3][kT.s[b3(w)]];
}

// Row-shift offsets of rows 1, 2 and 3 for Nb columns.
struct Shifts {
    int c1, c2, c3;
};
constexpr Shifts shiftsFor(int nb) { return nb == 8 ? Shifts{1, 3, 4} : Shifts{1, 2, 3}; }

bool validSize(int n) { return n == 16 || n == 24 || n == 32; }

// explicit_bzero is needed because a plain memset on memory that is about to die may be removed by
// the optimiser.
void wipe(void* p, std::size_t n) { explicit_bzero(p, n); }

}  // namespace

CRijndael::~CRijndael() {
    wipe(encKey_.data(), sizeof encKey_);
    wipe(decKey_.data(), sizeof decKey_);
    wipe(chain0_.data(), sizeof chain0_);
    wipe(chain_.data(), sizeof chain_);
}

void CRijndael::MakeKey(std::span<const Byte> key, std::span<const Byte> chain, int keyLength, int blockSize) {
    if (key.empty()) throw RijndaelError("Empty key");
    if (!validSize(keyLength) || key.size() < static_cast<std::size_t>(keyLength))
        throw RijndaelError("Incorrect key length");
    if (!validSize(blockSize) || (!chain.empty() && chain.size() < static_cast<std::size_t>(blockSize)))
        throw RijndaelError("Incorrect block length");

    // Nothing below can fail: the object changes only now.
    keyLength_ = keyLength;
    blockSize_ = blockSize;
    const int nk = keyLength / 4;
    const int nb = blockSize / 4;
    // The larger of key and block decides: 10 rounds when both are 16 bytes, 14 as soon as either
    // is 32, which equals kMaxRounds.
    rounds_ = std::max(nk, nb) + 6;

    chain0_.fill(0);
    if (!chain.empty()) std::copy_n(chain.begin(), blockSize, chain0_.begin());
    chain_ = chain0_;

    // One round key of nb words per round plus the initial one: 4 * 11 = 44 for AES-128, and at
    // most 8 * 15 = 120, the size of the arrays.
    const int total = nb * (rounds_ + 1);
    for (int i = 0; i < nk; ++i) encKey_[static_cast<std::size_t>(i)] = load(key.data() + 4 * i);
    for (int i = nk; i < total; ++i) {
        Word temp = encKey_[static_cast<std::size_t>(i - 1)];
        // Each nk-th word is rotated left by one byte (right by 24 bits), substituted and given a
        // round constant; 32-byte keys also substitute the word halfway between.
        if (i % nk == 0)
            temp = subWord(rotr32(temp, 24)) ^ kT.rcon[static_cast<std::size_t>(i / nk - 1)];
        else if (nk > 6 && i % nk == 4)
            temp = subWord(temp);
        encKey_[static_cast<std::size_t>(i)] = encKey_[static_cast<std::size_t>(i - nk)] ^ temp;
    }

    // Decryption runs the round keys backwards, the inner ones through the
    // inverse column mixing.
    for (int r = 0; r <= rounds_; ++r) {
        for (int j = 0; j < nb; ++j) {
            const Word w = encKey_[static_cast<std::size_t>((rounds_ - r) * nb + j)];
            // With 10 rounds, decryption round 1 takes encryption round key 9. The mixing is
            // applied to the key beforehand because decryptRaw adds the key after its own inverse
            // mixing, not before.
            decKey_[static_cast<std::size_t>(r * nb + j)] = (r == 0 || r == rounds_) ? w : invMixColumn(w);
        }
    }
    initialized_ = true;
}

// Works on local copies: the whole input block is loaded before the first byte is stored, so in
// and out may be the same block. The caller has to check initialisation and sizes.
void CRijndael::encryptRaw(const Byte* in, Byte* out) const {
    const int nb = blockSize_ / 4;
    const Shifts sh = shiftsFor(nb);
    Word s[8];
    Word t[8];
    for (int j = 0; j < nb; ++j) s[j] = load(in + 4 * j) ^ encKey_[static_cast<std::size_t>(j)];
    for (int r = 1; r < rounds_; ++r) {
        const Word* rk = encKey_.data() + r * nb;
        for (int j = 0; j < nb; ++j) {
            // Byte i of the new column j comes from column j plus the offset of row i; the lookup
            // does substitution and mixing at once. t keeps the old state s intact until all
            // columns are done.
            t[j] = kT.te[0][b0(s[j])] ^ kT.te[1][b1(s[(j + sh.c1) % nb])] ^ kT.te[2][b2(s[(j + sh.c2) % nb])] ^
                   kT.te[3][b3(s[(j + sh.c3) % nb])] ^ rk[j];
        }
        std::copy_n(t, nb, s);
    }
    const Word* rk = encKey_.data() + rounds_ * nb;
    for (int j = 0; j < nb; ++j) {
        const Word w = (Word{kT.s[b0(s[j])]} << 24) | (Word{kT.s[b1(s[(j + sh.c1) % nb])]} << 16) |
                       (Word{kT.s[b2(s[(j + sh.c2) % nb])]} << 8) | Word{kT.s[b3(s[(j + sh.c3) % nb])]};
        store(out + 4 * j, w ^ rk[j]);
    }
}

void CRijndael::decryptRaw(const Byte* in, Byte* out) const {
    const int nb = blockSize_ / 4;
    const Shifts sh = shiftsFor(nb);
    // Inverse row shift: column j takes row i from column j - ci.
    const int c1 = nb - sh.c1;
    // Adding nb - c instead of subtracting c keeps the index from going negative: with four
    // columns and c = 1, column 0 reads (0 + 3) % 4 = 3.
    const int c2 = nb - sh.c2;
    const int c3 = nb - sh.c3;
    Word s[8];
    Word t[8];
    for (int j = 0; j < nb; ++j) s[j] = load(in + 4 * j) ^ decKey_[static_cast<std::size_t>(j)];
    for (int r = 1; r < rounds_; ++r) {
        const Word* rk = decKey_.data() + r * nb;
        for (int j = 0; j < nb; ++j) {
            t[j] = kT.td[0][b0(s[j])] ^ kT.td[1][b1(s[(j + c1) % nb])] ^ kT.td[2][b2(s[(j + c2) % nb])] ^
                   kT.td[3][b3(s[(j + c3) % nb])] ^ rk[j];
        }
        std::copy_n(t, nb, s);
    }
    const Word* rk = decKey_.data() + rounds_ * nb;
    for (int j = 0; j < nb; ++j) {
        const Word w = (Word{kT.si[b0(s[j])]} << 24) | (Word{kT.si[b1(s[(j + c1) % nb])]} << 16) |
                       (Word{kT.si[b2(s[(j + c2) % nb])]} << 8) | Word{kT.si[b3(s[(j + c3) % nb])]};
        store(out + 4 * j, w ^ rk[j]);
    }
}

void CRijndael::EncryptBlock(std::span<const Byte> in, std::span<Byte> out) const {
    if (!initialized_) throw RijndaelError("Object not Initialized");
    const auto b = static_cast<std::size_t>(blockSize_);
    if (in.size() < b || out.size() < b) throw RijndaelError("Buffer too small");
    encryptRaw(in.data(), out.data());
}

void CRijndael::DecryptBlock(std::span<const Byte> in, std::span<Byte> out) const {
    if (!initialized_) throw RijndaelError("Object not Initialized");
    const auto b = static_cast<std::size_t>(blockSize_);
    if (in.size() < b || out.size() < b) throw RijndaelError("Buffer too small");
    decryptRaw(in.data(), out.data());
}

// Runs before any output is written or the chain moves, which is what lets a rejected call leave
// the object unchanged.
void CRijndael::checkBuffer(std::span<const Byte> in, std::span<Byte> out, int mode) const {
    if (!initialized_) throw RijndaelError("Object not Initialized");
    if (in.empty() || in.size() % static_cast<std::size_t>(blockSize_) != 0)
        throw RijndaelError("Data not multiple of Block Size");
    if (out.size() < in.size()) throw RijndaelError("Buffer too small");
    if (mode != ECB && mode != CBC && mode != CFB) throw RijndaelError("Incorrect mode");
}

// The chain is left at the last ciphertext block, so in CBC and CFB two calls with one block each
// give the same bytes as one call with both.
void CRijndael::Encrypt(std::span<const Byte> in, std::span<Byte> out, int mode) {
    checkBuffer(in, out, mode);
    const auto b = static_cast<std::size_t>(blockSize_);
    Byte tmp[kMaxBlockSize];
    for (std::size_t off = 0; off < in.size(); off += b) {
        const Byte* ip = in.data() + off;
        Byte* op = out.data() + off;
        switch (mode) {
            case ECB:
                encryptRaw(ip, op);
                break;
            case CBC:
                for (std::size_t i = 0; i < b; ++i) tmp[i] = static_cast<Byte>(chain_[i] ^ ip[i]);
                encryptRaw(tmp, chain_.data());
                std::memcpy(op, chain_.data(), b);
                break;
            default:  // CFB
                encryptRaw(chain_.data(), tmp);
                for (std::size_t i = 0; i < b; ++i) op[i] = static_cast<Byte>(tmp[i] ^ ip[i]);
                std::memcpy(chain_.data(), op, b);
                break;
        }
    }
    wipe(tmp, sizeof tmp);
}

void CRijndael::Decrypt(std::span<const Byte> in, std::span<Byte> out, int mode) {
    checkBuffer(in, out, mode);
    const auto b = static_cast<std::size_t>(blockSize_);
    Byte tmp[kMaxBlockSize];
    Byte next[kMaxBlockSize];
    for (std::size_t off = 0; off < in.size(); off += b) {
        const Byte* ip = in.data() + off;
        Byte* op = out.data() + off;
        switch (mode) {
            case ECB:
                decryptRaw(ip, op);
                break;
            case CBC:
                std::memcpy(next, ip, b);  // in may be out
                decryptRaw(ip, tmp);
                for (std::size_t i = 0; i < b; ++i) op[i] = static_cast<Byte>(tmp[i] ^ chain_[i]);
                std::memcpy(chain_.data(), next, b);
                break;
            default:  // CFB
                std::memcpy(next, ip, b);
                // CFB uses the forward cipher in both directions; it only makes the key stream
                // that is XORed with the data.
                encryptRaw(chain_.data(), tmp);
                for (std::size_t i = 0; i < b; ++i) op[i] = static_cast<Byte>(tmp[i] ^ ip[i]);
                std::memcpy(chain_.data(), next, b);
                break;
        }
    }
    wipe(tmp, sizeof tmp);
    wipe(next, sizeof next);
}

}  // namespace quelnet
