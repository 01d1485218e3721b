/*
 * Turns calls, results and events into framed byte messages and rebuilds them from received bytes.
 * Going out, encode writes header and payload into one buffer. Coming in, bytes go to
 * FrameReader::feed, next cuts out one payload without its header, and decode takes that payload.
 * The write and read helpers mirror each other, so a field added, removed or moved on one side
 * needs the same change on the other. Decoding is strict: a short field, an unknown kind, member
 * or event id, or a leftover byte rejects the whole payload.
 */
#include "transport/link_server/vls_protocol.h"

#include <bit>
#include <cstring>

namespace quelnet::vls {
namespace {

class Writer {
public:
    void u8(std::uint8_t v) { out.push_back(v); }
    void u16(std::uint16_t v) {
        u8(static_cast<std::uint8_t>(v >> 8));
        u8(static_cast<std::uint8_t>(v));
    }
    void u32(std::uint32_t v) {
        u16(static_cast<std::uint16_t>(v >> 16));
        u16(static_cast<std::uint16_t>(v));
    }
    // The bit pattern travels as a 64-bit integer, high half first, so no precision is lost to a
    // text form; 1.0 goes out as 3F F0 followed by six zero bytes.
    void f64(double d) {
        const auto bits = std::bit_cast<std::uint64_t>(d);
        u32(static_cast<std::uint32_t>(bits >> 32));
        u32(static_cast<std::uint32_t>(bits));
    }
    // A byte string longer than 65535 bytes is cut there (no message carries one).
    void bytes(std::span<const std::uint8_t> b) {
        const std::size_t n = b.size() > 0xFFFF ? 0xFFFF : b.size();
        u16(static_cast<std::uint16_t>(n));
        out.insert(out.end(), b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
    }
    void text(const std::string& s) { bytes({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}); }
    // An absent value is the single byte 00, while a present but empty one is 01 00 00, so the two
    // stay distinct after decoding.
    void optional(const OptionalBytes& b) {
        u8(b.present ? 1 : 0);
        if (b.present) bytes(b.bytes);
    }
    std::vector<std::uint8_t> out;
};

// Walks a payload from front to back with a bounds check before each access. A failed read returns
// false, which lets callers chain reads with && and stop at the first one that fails; fields read
// before that point are already overwritten. The span is not copied, so the payload must outlive
// the reader.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> in) : in_(in) {}
    bool u8(std::uint8_t& v) {
        if (pos_ + 1 > in_.size()) return fail();
        v = in_[pos_++];
        return true;
    }
    bool u16(std::uint16_t& v) {
        std::uint8_t h = 0, l = 0;
        if (!u8(h) || !u8(l)) return false;
        v = static_cast<std::uint16_t>(h << 8 | l);
        return true;
    }
    bool u32(std::uint32_t& v) {
        std::uint16_t h = 0, l = 0;
        if (!u16(h) || !u16(l)) return false;
        v = static_cast<std::uint32_t>(h) << 16 | l;
        return true;
    }
    bool f64(double& d) {
        std::uint32_t h = 0, l = 0;
        if (!u32(h) || !u32(l)) return false;
        // The high half has to be widened before the shift, because shifting a 32-bit value by 32
        // is undefined.
        d = std::bit_cast<double>(static_cast<std::uint64_t>(h) << 32 | l);
        return true;
    }
    bool bytes(std::vector<std::uint8_t>& b) {
        std::uint16_t n = 0;
        if (!u16(n)) return false;
        // The announced length is compared with what is left before anything is copied: a length
        // of 10 with 4 bytes remaining fails here instead of reading beyond the span.
        if (pos_ + n > in_.size()) return fail();
        b.assign(in_.begin() + static_cast<std::ptrdiff_t>(pos_), in_.begin() + static_cast<std::ptrdiff_t>(pos_ + n));
        pos_ += n;
        return true;
    }
    bool text(std::string& s) {
        std::vector<std::uint8_t> b;
        if (!bytes(b)) return false;
        s.assign(b.begin(), b.end());
        return true;
    }
    bool optional(OptionalBytes& b) {
        std::uint8_t present = 0;
        if (!u8(present) || present > 1) return fail();
        b.present = present == 1;
        b.bytes.clear();
        return !b.present || bytes(b.bytes);
    }
    bool atEnd() const { return ok_ && pos_ == in_.size(); }

private:
    bool fail() {
        ok_ = false;
        return false;
    }
    std::span<const std::uint8_t> in_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

void writeMessageFields(Writer& w, const ExpMessage& m) {
    w.u16(m.serviceType);
    w.u16(m.authentication);
    w.u16(m.priority);
    w.u16(m.messageCode);
    w.optional(m.address);
    w.optional(m.data);
}

// The && chain runs left to right, so its order is the wire order and must stay that of
// writeMessageFields.
bool readMessageFields(Reader& r, ExpMessage& m) {
    return r.u16(m.serviceType) && r.u16(m.authentication) && r.u16(m.priority) && r.u16(m.messageCode) &&
           r.optional(m.address) && r.optional(m.data);
}

void writeEvent(Writer& w, const Event& e) {
    w.u8(e.id);
    switch (e.id) {
        case kEvString: w.u32(e.n[0]); w.u32(e.n[1]); w.text(e.text); break;
        case kEvDouble: w.u32(e.n[0]); w.u32(e.n[1]); w.f64(e.value); break;
        case kEvBool: w.u32(e.n[0]); w.u32(e.n[1]); w.u8(e.flag ? 1 : 0); break;
        case kEvRaw: w.u32(e.n[0]); w.u32(e.n[1]); w.optional(e.data); break;
        case kEvStatus:
        case kEvError: w.u32(e.n[0]); w.u32(e.n[1]); w.u32(e.n[2]); break;
        case kEvProperty: w.u32(e.n[0]); w.optional(e.data); break;
        case kEvInit: w.u32(e.n[0]); break;
        case kEvErrorExpMessage:
        case kEvExpMsg:
            // The two kinds share one layout except for the count: kEvExpMsg carries seven 16-bit
            // values, kEvErrorExpMessage six, so v[6] is not sent for the latter and stays 0 in a
            // decoded event.
            for (int i = 0; i < (e.id == kEvExpMsg ? 7 : 6); ++i) w.u16(e.v[i]);
            w.optional(e.address);
            w.optional(e.data);
            break;
        default: break;
    }
}

bool readEvent(Reader& r, Event& e) {
    if (!r.u8(e.id)) return false;
    switch (e.id) {
        case kEvString: return r.u32(e.n[0]) && r.u32(e.n[1]) && r.text(e.text);
        case kEvDouble: return r.u32(e.n[0]) && r.u32(e.n[1]) && r.f64(e.value);
        case kEvBool: {
            std::uint8_t f = 0;
            if (!r.u32(e.n[0]) || !r.u32(e.n[1]) || !r.u8(f) || f > 1) return false;
            e.flag = f == 1;
            return true;
        }
        case kEvRaw: return r.u32(e.n[0]) && r.u32(e.n[1]) && r.optional(e.data);
        case kEvStatus:
        case kEvError: return r.u32(e.n[0]) && r.u32(e.n[1]) && r.u32(e.n[2]);
        case kEvProperty: return r.u32(e.n[0]) && r.optional(e.data);
        case kEvInit: return r.u32(e.n[0]);
        case kEvErrorExpMessage:
        case kEvExpMsg:
            for (int i = 0; i < (e.id == kEvExpMsg ? 7 : 6); ++i)
                if (!r.u16(e.v[i])) return false;
            return r.optional(e.address) && r.optional(e.data);
        default: return false;
    }
}

}  // namespace

// Accepts 1, 2 and 25 to 29. The range test relies on kStart to kStop being consecutive; a member
// numbered outside it must be added here, or decode rejects its calls and results.
bool isMember(std::uint8_t m) {
    return m == kAdvise || m == kUnadvise || (m >= kStart && m <= kStop);
}

std::vector<std::uint8_t> encode(const Message& message) {
    Writer w;
    w.u32(0);  // length, filled in below
    if (const auto* c = std::get_if<Call>(&message)) {
        w.u8(kCall);
        w.u32(c->id);
        w.u8(c->member);
        if (c->member == kSendExpMessage) writeMessageFields(w, c->message);
    } else if (const auto* r = std::get_if<Result>(&message)) {
        w.u8(kResult);
        w.u32(r->id);
        w.u8(r->member);
        w.u8(r->status);
        w.u32(static_cast<std::uint32_t>(r->value));
        w.text(r->text);
    } else {
        w.u8(kEvent);
        writeEvent(w, std::get<Event>(message));
    }
    // The length counts the payload without the header. A kStart call has 1 kind byte, 4 id bytes
    // and 1 member byte, so the buffer holds 10 bytes and the header becomes 00 00 00 06.
    const auto n = static_cast<std::uint32_t>(w.out.size() - kHeaderSize);
    for (int i = 0; i < 4; ++i) w.out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n >> (24 - 8 * i));
    // out is a member of the local writer, not a local itself, so without the explicit move the
    // buffer would be copied.
    return std::move(w.out);
}

std::optional<Message> decode(std::span<const std::uint8_t> payload) {
    Reader r(payload);
    std::uint8_t kind = 0;
    if (!r.u8(kind)) return std::nullopt;
    switch (kind) {
        case kCall: {
            Call c;
            if (!r.u32(c.id) || !r.u8(c.member) || !isMember(c.member)) return std::nullopt;
            if (c.member == kSendExpMessage && !readMessageFields(r, c.message)) return std::nullopt;
            if (!r.atEnd()) return std::nullopt;
            return c;
        }
        case kResult: {
            Result res;
            std::uint32_t value = 0;
            if (!r.u32(res.id) || !r.u8(res.member) || !r.u8(res.status) || !r.u32(value) || !r.text(res.text))
                return std::nullopt;
            if (!isMember(res.member) || res.status > kRefused || !r.atEnd()) return std::nullopt;
            // The signed value crosses the wire as its unsigned bit pattern: encode sends -1 as FF
            // FF FF FF, and this cast restores -1.
            res.value = static_cast<std::int32_t>(value);
            return res;
        }
        case kEvent: {
            Event e;
            if (!readEvent(r, e) || !r.atEnd()) return std::nullopt;
            return e;
        }
        default: return std::nullopt;
    }
}

// Zero can stand for "out of range" because an empty payload is itself invalid. 00 01 00 00 gives
// 65536, the largest length accepted; 00 01 00 01 gives 0.
std::size_t payloadLength(std::span<const std::uint8_t, kHeaderSize> h) {
    const std::size_t n = static_cast<std::size_t>(h[0]) << 24 | static_cast<std::size_t>(h[1]) << 16 |
                          static_cast<std::size_t>(h[2]) << 8 | h[3];
    return n == 0 || n > kMaxPayload ? 0 : n;
}

void FrameReader::feed(std::span<const std::uint8_t> bytes) {
    if (failed_) return;
    // Once everything buffered has been handed out, the buffer restarts at the front, which avoids
    // moving any bytes.
    if (start_ > 0 && start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    }
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

std::optional<std::vector<std::uint8_t>> FrameReader::next() {
    if (failed_ || buffer_.size() - start_ < kHeaderSize) return std::nullopt;
    const std::size_t n = payloadLength(std::span<const std::uint8_t, kHeaderSize>(buffer_.data() + start_, kHeaderSize));
    if (n == 0) {
        // Without a usable length the start of the next message is unknown, so the failure is
        // permanent: later feeds are ignored and next keeps returning nullopt.
        failed_ = true;
        return std::nullopt;
    }
    // An incomplete payload leaves start_ alone, so the same header is read again after the next
    // feed.
    if (buffer_.size() - start_ - kHeaderSize < n) return std::nullopt;
    const auto first = buffer_.begin() + static_cast<std::ptrdiff_t>(start_ + kHeaderSize);
    std::vector<std::uint8_t> payload(first, first + static_cast<std::ptrdiff_t>(n));
    start_ += kHeaderSize + n;
    // Consumed bytes are erased only when they exceed 4096 and make up more than half of the
    // buffer, so small messages don't each shift the rest. With start_ at 5000 of 9000 bytes, the
    // remaining 4000 move to the front.
    if (start_ > 4096 && start_ * 2 > buffer_.size()) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
        start_ = 0;
    }
    return payload;
}

}  // namespace quelnet::vls
