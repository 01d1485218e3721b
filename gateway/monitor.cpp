/*
 * Builds the texts of monitor lines and answers from the parameters whether a line may be written.
 * The texts for a device and for a telegram without one differ in their head but end alike: a type
 * name, found through a message number, and then the decoded telegram. No state is kept and
 * nothing is written here; parameters and settings are read anew on each call, and the caller adds
 * the prefix and the colour.
 */
#include "gateway/monitor.h"

#include <cstdio>

#include "base/messages.h"
#include "base/settings.h"
#include "telegram/driver_params.h"

namespace quelnet::monitor {
namespace {

// GK 0x31 has its own table and is tested first, so letters mean nothing there: type 'A' with GK
// 0x31 gives 7067, not 7042. An unknown type still gets a message number, 7067 or 7061, so a line
// is never left without a type name.
int typeMessage(int gk, int ft) {
    if (gk == 0x31) {
        switch (ft) {
            case 0x12: return 7044;
            case 0x13: return 9061;
            case 0x20: return 9062;
            case 0x21: return 9063;
            case 0x22: return 9064;
            case 0x23: return 9065;
            case 0x24: return 9066;
            case 0x25: return 9067;
            case 0x26: return 9068;
            default: return 7067;
        }
    }
    switch (ft) {
        case 'A': return 7042;
        case 'B': return 7087;
        case 'C': return 7043;
        case 'D': return 7044;
        case 'E': return 7045;
        case 'F': return 7046;
        case 'G': return 7047;
        case 'H': return 7085;
        case 'I': return 7063;
        case 'J': return 7062;
        case 'K': return gk == 6 ? 9011 : 7064;
        case 'L': return 9008;
        case 'M': return 7049;
        case 'N': return 7050;
        case 'P': return 7051;
        case 'Q': return 7052;
        case 'R': return gk == 6 ? 9009 : 7053;
        case 'S': return 7054;
        case 'T': return 7055;
        case 'U': return 7056;
        case 'V': return gk == 8 ? 9014 : 7057;
        case 'W': return 9010;
        case 'X': return 7058;
        case 'Y': return 7059;
        case 'Z': return 7060;
        case 'a': return 7066;
        case 'b': return 7067;
        case 'd': return 7068;
        case 'e': return 7069;
        case 'f': return 7086;
        case 'g': return 7084;
        case 'h': return 7065;
        case 'l': return 9059;
        case 's': return 9055;
        case 'u': return 9051;
        case 'v': return (gk == 7 || gk == 0x2B) ? 9013 : 9053;
        case 'w': return 9050;
        case 'x': return (gk == 7 || gk == 0x2B || gk == 1) ? 9012 : 9053;
        case 'z': return 9057;
        default: return 7061;
    }
}

// Type 's' carries parameters and needs its own decoder; both line texts come through here so that
// they agree.
std::string decoded(const CTelegram& t) { return t.getType() == 's' ? t.decodeTextParameters() : t.decodeText(); }

}  // namespace

std::string_view typeName(int gk, int ft) { return messageText(typeMessage(gk, ft)); }

bool addressPasses(int shown) {
    const int filter = getParamInt("AddressFilter");
    return filter < 1 || filter == shown;
}

bool serviceOn() { return getParamInt("Service") != 0; }

std::string deviceText(const CDoorInfo& d, const CTelegram& t, const DeviceLine& how) {
    std::string text(how.tag);
    text += messageText(how.toDevice ? 7038 : 7039);
    // Shown one higher than stored, the number the address filter is compared with for device
    // lines: address number 41 appears as 00042.
    text += format("%05d", d.addressNumber() + 1);
    if (how.serialLine) {
        text += format(" COM:%05d", d.serialPort);
    } else if (getSettingInt("Debug") == 1 && getSettingInt("LfNr") != 0) {
        text += format("lfnr:%06d%19s:%05d", d.lfnr, d.channelAddress.c_str(), d.portValue());
    } else {
        text += format("%19s:%05d", d.channelAddress.c_str(), d.portValue());
    }
    text += ' ';
    if (how.broadcast) text += "   --- BROADCAST ---";
    // With 1 repeat left the text is " Wd1:"; with 2 or more, or when the caller doesn't want
    // repeats shown, message 7041 stands here.
    if (how.showRepeats && d.repeatsLeft < 2) text += format(" Wd%d:", d.repeatsLeft);
    else text += messageText(7041);
    text += typeName(t.getGK(), t.getType());
    text += decoded(t);
    return text;
}

std::string receivedText(const CTelegram& t) {
    std::string text(messageText(7039));
    const int gk = t.getGK();
    // Only these four GKs show an address, here without adding 1, and type 'S' shows 00000.
    // monitorReceived filters by the same list, so the two must change together.
    if (gk == 2 || gk == 3 || gk == 14 || gk == 16) text += format("%05d", t.isType('S') ? 0 : t.addressNumber());
    else text += messageText(7061);
    text += messageText(7041);
    text += typeName(gk, t.getType());
    text += decoded(t);
    return text;
}

std::string statisticsText(const DriverParams& params, std::string_view driverName) {
    return format(" %s(%d): dic=%d ", std::string(driverName).c_str(), params.getInt("TlgNumberInPacket"),
                  params.packetCount());
}

}  // namespace quelnet::monitor
