/*
 * Works out a device's type tests, its channel, its stored telegrams, its rolling frame counter
 * and the new telegrams made for it. The type code read from `gk` steers much of this: it gives
 * the protocol, and with that the telegram class, the addressing and the queue table. Stored
 * telegrams are copies in objects the record owns. makeTelegram writes the current frame counter
 * without moving it, so advanceFrameCounter has to run first when a new number is wanted.
 */
#include "device/door_info.h"

#include <cctype>
#include <cstdio>

#include "base/settings.h"
#include "telegram/device_address.h"
#include "telegram/eqor_telegram.h"
#include "telegram/hex_text.h"
#include "telegram/qor_telegram.h"
#include "telegram/wum_telegram.h"

namespace quelnet {

// Unequal lengths return first, so one index fits both texts. The casts matter because tolower is
// undefined for negative char values.
bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

std::unique_ptr<CTelegram> makeTelegramOf(Protocol protocol, const Array& bytes) {
    switch (protocol) {
        case Protocol::EQor: return std::make_unique<EQorTelegram>(bytes);
        case Protocol::Wum: return std::make_unique<WumTelegram>(bytes);
        case Protocol::Qor: break;
    }
    return std::make_unique<QorTelegram>(bytes);
}

CDoorInfo::CDoorInfo() = default;

// Text and number change together here, which keeps addressNumber_ in step with addressText_.
void CDoorInfo::setAddressText(const std::string& text) {
    addressText_ = text;
    addressNumber_ = deviceAddressNumber(text);
}

int CDoorInfo::typeCode() const { return deviceTypeCode(gk); }

void CDoorInfo::setPendingTelegram(std::unique_ptr<CTelegram> telegram) {
    // Null returns early and leaves an earlier pending telegram as it was.
    if (!telegram) return;
    if (pending) {
        pending->assignBytes(telegram->bytes());  // the object stays, its bytes change
    } else {
        // The first telegram is copied into a new object of its own protocol; the one passed in is
        // freed on return.
        pending = makeTelegramOf(telegram->protocol(), telegram->bytes());
    }
}

void CDoorInfo::releasePending() {
    // The pointer stays set after this, so hasPendingBytes, not the pointer, tells whether a
    // command waits.
    if (pending) pending->assignBytes(Array());
}

void CDoorInfo::takeNack(const CTelegram* telegram) {
    if (!telegram) return;
    if (lastNack) lastNack->assignBytes(telegram->bytes());
    else lastNack = makeTelegramOf(telegram->protocol(), telegram->bytes());
}

void CDoorInfo::keepHbqStatus(const CTelegram* telegram) {
    if (!telegram) return;
    if (hbqStatus) hbqStatus->assignBytes(telegram->bytes());
    else hbqStatus = makeTelegramOf(telegram->protocol(), telegram->bytes());
}

void CDoorInfo::takeInformation(const CTelegram& t) {
    switch (t.infoKind()) {
        case 6: channelAddress = t.infoIpText(); channelKind = kChannelLan; break;
        case 5: channelAddress = t.infoSixBytesText(); channelKind = kChannelLon; break;
        case 4: channelAddress = t.infoDecimalText(); channelKind = kChannelGsm; break;
        case 0: channelAddress = t.infoRestText(); channelKind = kChannelNone; break;
        // An unknown kind clears the address but keeps the earlier channelKind, which the LON test
        // below still goes by.
        default: channelAddress.clear(); break;
    }
    serialPort = (t.isType('Z') || t.isType('w')) ? t.dataByte(3) : 0;
    // Must follow the serialPort assignment: a LON device on serial port 2 gets lanPort 5.
    if (channelKind == kChannelLon) lanPort = serialPort + 3;
}

void CDoorInfo::setGkFromByte(std::uint8_t byte) {
    char buf[8];
    // Gives a space and two hex digits, the form typeCode reads back: 0x23 becomes " 23", type
    // code 35.
    std::snprintf(buf, sizeof buf, " %02x", byte);
    gk = buf;
}

std::string CDoorInfo::queueTableName() const {
    if (isEqor()) return "e_send";
    if (isWum()) return "send_wum";
    return "send";
}

bool CDoorInfo::newerLonFormat(const std::string& progIdSetting) const {
    // Drops the last three characters, so ids that differ only there count as equal; texts of up
    // to three characters become empty.
    auto cut = [](const std::string& s) { return s.size() <= 2 ? std::string() : s.substr(0, s.size() >= 3 ? s.size() - 3 : 0); };
    return equalsNoCase(cut(lonProgramId), cut(progIdSetting));
}

std::uint8_t CDoorInfo::advanceFrameCounter() {
    const int code = typeCode();
    int limit = 100, restart = 0;
    if (code == 0x23) {
        limit = 250;
        restart = 150;
    } else if (oneOf(code, {0x02, 0x03, 0x0E, 0x10, 0x05, 0x13})) {
        limit = 10;
    }
    // The value after limit - 1 is the restart value: type 0x23 goes from 249 to 150, the listed
    // types from 9 to 0, the others from 99 to 0.
    int fc = frameCounter + 1;
    if (fc >= limit) fc = restart;
    frameCounter = static_cast<std::uint8_t>(fc);
    return frameCounter;
}

std::unique_ptr<CTelegram> CDoorInfo::makeTelegram(std::uint8_t type, const std::string& dataHex) const {
    std::unique_ptr<CTelegram> t;
    switch (protocol()) {
        case Protocol::EQor:
            t = std::make_unique<EQorTelegram>(type);
            t->setAddress(uidBytes(uidCpu));
            t->setSource(pcUidBytes(getSetting("PC_UID")));
            break;
        case Protocol::Wum:
            t = std::make_unique<WumTelegram>(type);
            t->setAddress(Array{0x02});
            t->setSource(Array{0x01});
            break;
        case Protocol::Qor:
            t = std::make_unique<QorTelegram>(type);
            // The first six characters are two bytes of hex text, each with a leading space, as in
            // the default " 00 00".
            t->setAddress(hexTextBytes(addressText_.substr(0, 6)));
            t->setSource(Array{0x01});
            break;
    }
    t->setFC(frameCounter);
    t->setGK(1);
    t->setDN(subDevice);
    if (!dataHex.empty()) t->setDataText(dataHex);
    return t;
}

std::unique_ptr<CTelegram> CDoorInfo::makeAckReply(const CTelegram& t) {
    std::unique_ptr<CTelegram> q;
    if (t.protocol() == Protocol::EQor) q = std::make_unique<EQorTelegram>(std::uint8_t{'Q'});
    else q = std::make_unique<QorTelegram>(std::uint8_t{'Q'});
    q->setDataText("");
    // Source and destination swap places, while frame counter and sub-device are copied, so the
    // reply matches the telegram it answers.
    q->setAddress(t.sourceBytes());
    q->setSource(t.destinationBytes());
    q->setFC(static_cast<std::uint8_t>(t.getFC()));
    q->setDN(static_cast<std::uint8_t>(t.getDN()));
    q->setGK(1);
    return q;
}

std::unique_ptr<CTelegram> CDoorInfo::makePendingAckReply() const {
    // Wum is handled first because makeAckReply builds only EQor or Qor replies.
    if (isWum()) return std::make_unique<WumTelegram>(WumTelegram::withGroupAndKey('Q', 0x31));
    if (pending) return makeAckReply(*pending);
    // With no pending object, a fresh 'Q' telegram only supplies the addresses and counters to
    // answer.
    return makeAckReply(*makeTelegram('Q'));
}

bool CDoorInfo::isEqor() const { return isEqorTypeCode(typeCode()); }
bool CDoorInfo::isEqorWithout35() const { return oneOf(typeCode(), {32, 33, 34, 54}); }
bool CDoorInfo::isSetB() const { return oneOf(typeCode(), {2, 3, 14, 16}); }
bool CDoorInfo::isSetBFirmware4() const { return isSetB() && leadingInt(firmware) >= 4; }
// The sets overlap: type 2 with firmware 4 is in both set A and set B, with firmware 3 only in set
// B.
bool CDoorInfo::isSetA() const {
    return oneOf(typeCode(), {4, 12, 13, 18, 19, 27, 28, 61, 62, 63, 64}) || isSetBFirmware4();
}
bool CDoorInfo::isSetS() const { return oneOf(typeCode(), {4, 12, 13, 18, 27, 28, 41, 42}); }
bool CDoorInfo::isSetC() const { return oneOf(typeCode(), {41, 42}); }
bool CDoorInfo::isPanel() const { return oneOf(typeCode(), {61, 62, 63, 64}); }

int CDoorInfo::statusWord() const {
    // Zero also stands for "no status yet". Otherwise the first data byte is the high one: 0x01
    // and 0x02 give 258.
    if (mainStatus.size() == 0) return 0;
    const auto t = makeTelegramOf(protocol(), mainStatus);
    return t->dataByteAt(0) * 256 + t->dataByteAt(1);
}

}  // namespace quelnet
