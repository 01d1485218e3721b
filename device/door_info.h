#pragma once
// The device record: one per addressed device (door, terminal, panel module,
// EQor or Wum device). It holds the device's pending command, its channel,
// its polling clocks and the copies of its last status telegrams.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "device/channel_kind.h"
#include "device/pending_flag.h"
#include "telegram/telegram.h"
#include "timeswitch/plan_model.h"

namespace quelnet {

inline constexpr int kDefaultLanPort = 10001;

class CDoorInfo {
public:
    CDoorInfo();

    // ---- read for every device in every send round ----
    // Kept together at the front, so that a walk over a large device table
    // touches one or two cache lines per device.
    std::string gk;
    int channelKind = kChannelNone;
    bool waiting = false;
    PendingFlag sendPending;
    bool connected = true;
    bool configuration = true;
    std::array<bool, 4> statusDone{};
    std::uint8_t releaseMark = 0;  // timed remote release under way (see below)
    int timeLive = 5;
    int timeLiveHbqIO = 0;
    int timeLiveRW87 = 0;
    int ioHbq = 0;
    int firstMainStatus = 0;
    int answerTimeout = 0;
    std::int64_t statusTime = 0;
    std::int64_t ePollTime = 0;
    std::int64_t lastSendTime = 0;
    std::int64_t hbq1Time = 0;
    std::int64_t hbq2Time = 0;

    // ---- queue-row state of the pending command ----
    int lfnr = 0;  // 0 = none
    int client = 0;
    int counter = 0;
    int counterInitial = 0;

    // ---- the pending telegram and the last NACK ----
    std::unique_ptr<CTelegram> pending;
    std::unique_ptr<CTelegram> lastNack;
    std::unique_ptr<CTelegram> hbqStatus;
    std::uint8_t hbqModule = 0;

    // ---- identity and channel ----
    void setAddressText(const std::string& text);
    const std::string& addressText() const { return addressText_; }
    int addressNumber() const { return addressNumber_; }  // HH*256 + LL
    std::string uidCpu = " 00 00 00 00";
    std::uint8_t subDevice = 0;
    int lanPort = kDefaultLanPort;
    std::string channelAddress;
    std::string firmware;
    std::uint8_t serialPort = 2;
    std::string lonProgramId;

    // Type code: the first byte of the GK text.
    int typeCode() const;
    Protocol protocol() const { return protocolOfTypeCode(typeCode()); }

    // ---- counters and clocks (seconds unless said) ----
    std::uint8_t frameCounter = 0;
    std::int64_t lastSendMillisOfDay = 0;  // local time of day in ms
    std::int64_t rw87Time = 0;
    std::int64_t dateTimeTime = 0;
    std::int64_t answerTime = 0;
    std::uint8_t rotationMark = 0;
    std::uint8_t repeatsLeft = 0;

    // ---- flags ----
    // The last telegram handled for the device came as a broadcast (EQor).
    bool broadcastNote = false;

    // ---- daylight saving and panel state ----
    std::string dstStart = " 00 00";
    std::string dstEnd = " 00 00";
    bool dstInUse = true;
    std::array<std::string, 7> panelState;
    std::uint8_t doorStateA = 0;
    std::uint8_t doorStateB = 0;
    std::uint8_t lampMark = 0;
    std::uint8_t doorStateBit0 = 0;

    // ---- status copies ----
    Array mainStatus;
    std::array<Array, 7> extendedStatus;
    // The device's extended status rows were deleted or emptied (offline,
    // reset of all status) while the copies above were kept: the next
    // extended status of an index is written even when it is unchanged.
    std::array<bool, 7> extendedRowGone{};
    // The main status row holds `mainStatus` as this run wrote or read it;
    // cleared where the row is overwritten (offline, reset of all status).
    bool mainStatusRowCurrent = false;
    // Marked offline, and no main status evaluated since.
    bool offlineMarked = false;

    // ---- timed remote release of a panel ----
    int releaseTime1 = 7;
    int releaseTime2 = 10;
    std::int64_t releaseStart = 0;
    bool releasePhase1Done = false;
    bool releasePhase2Done = false;
    std::uint8_t deleteMark = 0;

    TimeSwitchState timeSwitch;

    // ---- record operations ----
    // Takes the telegram's bytes as the pending telegram (the object is kept
    // when there is one). Null leaves the record without a pending telegram.
    void setPendingTelegram(std::unique_ptr<CTelegram> telegram);
    // Empties the pending telegram's bytes; the object stays.
    void releasePending();
    bool hasPendingBytes() const { return pending && pending->size() > 0; }
    void takeNack(const CTelegram* telegram);
    void keepHbqStatus(const CTelegram* telegram);
    void takeInformation(const CTelegram& telegram);
    void setGkFromByte(std::uint8_t byte);
    std::string queueTableName() const;
    int portValue() const { return channelKind == kChannelLon ? serialPort : lanPort; }
    bool newerLonFormat(const std::string& progIdSetting) const;

    // Advances the frame counter by the device type's rolling rule; the new value.
    std::uint8_t advanceFrameCounter();

    // A new telegram of the device's protocol: type byte, destination, the
    // gateway's own source bytes, frame counter, GK 1, sub-device, data.
    std::unique_ptr<CTelegram> makeTelegram(std::uint8_t type, const std::string& dataHex = {}) const;

    // The reply 'Q' to a received telegram (Qor or EQor).
    static std::unique_ptr<CTelegram> makeAckReply(const CTelegram& received);
    // The reply the device would send to its own pending telegram.
    std::unique_ptr<CTelegram> makePendingAckReply() const;

    // ---- type tests ----
    bool isEqor() const;
    bool isEqorWithout35() const;
    bool isType35() const { return typeCode() == 35; }
    bool isWum() const { return typeCode() == 49; }
    bool isSetB() const;
    bool isSetBFirmware4() const;
    bool isSetA() const;
    bool isSetS() const;
    bool isSetC() const;
    bool isPanel() const;

    // ---- status word tests ----
    int statusWord() const;

private:
    std::string addressText_ = " 00 00";
    int addressNumber_ = 0;
};

// Texts equal without regard to case (addresses, channel addresses, ids).
bool equalsNoCase(std::string_view a, std::string_view b);

// A telegram of `protocol` made from `bytes`.
std::unique_ptr<CTelegram> makeTelegramOf(Protocol protocol, const Array& bytes);

}  // namespace quelnet
