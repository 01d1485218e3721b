// Readable text of an EQor configuration telegram's data part, for the
// telegram log. Password values never appear in it.
#include <string>

#include "base/messages.h"
#include "telegram/eqor_telegram.h"
#include "telegram/hex_text.h"

namespace quelnet {
namespace {

// Takes the place of the password value in the texts below. Its length is fixed, so the text does
// not show how long the password is.
constexpr const char* kMask = "******";

// "1234"-style list of the set bits 0..3 of `nibble`.
std::string bitDigits(unsigned nibble) {
    // Digits come out in rising order: nibble 0x5 gives "13", and 0 gives an empty string.
    std::string s;
    for (int k = 0; k < 4; ++k)
        if (nibble & (1u << k)) s += static_cast<char>('1' + k);
    return s;
}

// Indexes count from the start of the data part, 12 bytes into the telegram: d[6] is the inner FT
// that secretRange() reads at byte 18. The object keeps a reference, so the telegram must outlive
// it.
class DataPart {
public:
    explicit DataPart(const EQorTelegram& t) : t_(t), n_(t.dataLength()) {}
    int length() const { return n_; }
    // One test of the highest index needed covers the lower ones too. operator[] makes no such
    // test here, so each reader asks has() first.
    bool has(int i) const { return i < n_; }
    unsigned operator[](int i) const { return t_.dataByte(i); }
    // Needs has(10).
    std::string uid() const { return format("%02x%02x%02x", (*this)[8], (*this)[9], (*this)[10]); }

private:
    const EQorTelegram& t_;
    int n_;
};

// Name of parameter p of a central unit (GK 4..7).
std::string centralUnitParameterName(int p, unsigned v, const DataPart& d) {
    static const char* const kNames[] = {"UID NT1",   "UID NT2",   "UID NT3",   "UID NT4",  "UID Zentrale",
                                         "UID LWQF1", "UID LWQF2", "UID LWQF3", "UID LWQF4"};
    if (p <= 8) return kNames[p];
    if (p == 9) return "  Passwort (wirteonly)";
    if (p == 10) {
        // Bits 8..11 of v are the low half of d[13], and 0x10 is the bit just above them: d[13] =
        // 0x15 gives "Z13".
        const std::string lwx = std::string((d[13] & 0x10) ? "Z" : "") + bitDigits((v >> 8) & 0xF);
        return format("  %06x: LWX=%s LWQF=%s", v, lwx.c_str(), bitDigits((v >> 16) & 0xF).c_str());
    }
    return {};
}

// Name of parameter p of any other device.
std::string deviceParameterName(int p, unsigned v, const DataPart& d) {
    // v is built from three bytes, so it is at most 0xFFFFFF and fits an int.
    const int iv = static_cast<int>(v);
    switch (p) {
        case 1: return format("  %d: Auto. Wiederverrieg.", iv);
        case 2: return format(" %d: Absch. Nottaster", iv);
        case 3: return format(" %d: Alarmsys. Modus", iv);
        case 4: return format(" %d: IN-AS als IN2", iv);
        case 5: return format(" %d: Einfache Verzög.", iv);
        case 6: return format(" %d: Zweifache Verzög.", iv);
        case 7: return format(" %2d: Timer1", iv);
        case 8: return format(" %3d: Timer2", iv);
        case 9:
        case 10:
        case 11:
        case 12: return format(" %06x: UID LWQF%d", v, p - 8);
        case 13:
        case 14:
        case 15:
        case 16: return format(" %06x: UID NT%d", v, p - 12);
        case 17: return format(" %06x: UID Zentrale", v);
        case 18:
        case 19:
        case 20:
        case 21: return format(" %06x: UID PHR%d", v, p - 17);
        case 22: return std::string(" ") + kMask + ": Passwort (wirteonly)";
        case 23: {
            // d[12] holds one flag per setting. The flags 0x10 and 0x20 decide whether the seconds
            // in d[13] and d[14] are shown: d[12] = 0x11 with d[13] = 30 gives " AutoWv  T1=30s ".
            std::string s;
            if (d[12] & 0x01) s += " AutoWv ";
            if (d[12] & 0x02) s += " AD ";
            if (d[12] & 0x04) s += " ASMode ";
            if (d[12] & 0x08) s += " IN2 ";
            if (d[12] & 0x10) s += format(" T1=%ds ", d[13]);
            if (d[12] & 0x20) s += format(" T2=%ds ", d[14]);
            return s;
        }
        case 24: {
            const std::string lwx = std::string((d[13] & 0x10) ? "Z" : "") + bitDigits((v >> 8) & 0xF);
            return format(" PHR=%s LWX=%s LWQF=%s", bitDigits(v & 0xF).c_str(), lwx.c_str(),
                          bitDigits((v >> 16) & 0xF).c_str());
        }
        default: return {};
    }
}

std::string parameterTelegramText(const DataPart& d) {
    if (!d.has(11)) return {};
    // The low five bits are the parameter number, the upper three are the flags read at the end:
    // 0x96 is parameter 22 with "write".
    const int p = static_cast<int>(d[11] & 0x1F);
    // Returns before the value bytes are required, so a data part of only 12 bytes still gives its
    // parameter number.
    if ((d[2] & 0xF0) == 0xC0) return format(" Parameter %d ", p);
    if (!d.has(14)) return {};
    // Low byte first: 12 34 56 gives 0x563412.
    const unsigned v = d[14] * 65536 + d[13] * 256 + d[12];
    // This password rule is repeated in secretRange() for the hex texts. A change to one must be
    // made in the other, or one of the two log texts shows the password.
    const bool centralUnit = d[7] > 3 && d[7] < 8;
    const bool password = centralUnit ? p == 9 : p == 22;
    std::string s = password ? format(" Parameter %d=0x%s von ", p, kMask) : format(" Parameter %d=0x%x von ", p, v);
    s += d.uid() + " ";
    s += centralUnit ? centralUnitParameterName(p, v, d) : deviceParameterName(p, v, d);
    if (d[11] & 0x80) s += " write";
    if (d[11] & 0x40) s += " answer";
    if (d[11] & 0x20) s += " ParaFehler";
    return s;
}

}  // namespace

std::string EQorTelegram::parameterText() const {
    const DataPart d(*this);
    if (!d.has(6)) return {};
    switch (d[6]) {
        case 3:
            if (!d.has(7)) return {};
            return format("  Ping: %s", hexByteText(static_cast<int>(d[7])).c_str());
        case 4: return "ASErr ";
        case 5:
            if (!d.has(10)) return {};
            // The password bytes are not even read here, only the mask is printed.
            return format(" Konfiguration extern starten pw=%s an GK=%02x UID=%s", kMask, d[7], d.uid().c_str());
        case 7:
            if (!d.has(10)) return {};
            return format("  Konfiguration extern beenden. GK=%x UID=%s", d[7], d.uid().c_str());
        case 9: return parameterTelegramText(d);
        case 10:
            if (!d.has(4)) return {};
            // Bytes 1, 3 and 4 of the data are the ones configHeaderText() joins as its inner UID.
            // Byte 2 between them is the one it shows as MODE.
            return format(" ACK Positive Rückmeldung UID= %02x%02x%02x", d[1], d[3], d[4]);
        case 13:
            if (!d.has(8)) return {};
            return format(" %s%s", (d[8] & 0x01) ? " StartT2 " : "", (d[8] & 0x02) ? " Cancel " : "");
        default: return {};
    }
}

}  // namespace quelnet
