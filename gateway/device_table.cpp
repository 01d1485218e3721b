// The device table: records are appended by the device list at connect and
// by queue rows that name an unknown address; the index is the device index
// of every engine operation.
#include <cctype>

#include "base/settings.h"
#include "gateway/eqor/eqor_handler.h"
#include "gateway/quelnet_comm.h"
#include "gateway/wum/wum_handler.h"
#include "platform/clock.h"

namespace quelnet {
namespace {

// The key a received telegram and a device record are matched by.
std::string deviceKey(const CDoorInfo& d) { return d.isEqor() ? uidText(true, d.uidCpu, d.addressText()) : d.addressText(); }
std::string telegramKey(const CTelegram& t) {
    return t.protocol() == Protocol::EQor ? t.sourceTextReversed() : t.addressText();
}

}  // namespace

DriverParams* QuelnetComm::paramsOfKind(int channelKind) {
    switch (channelKind) {
        case 0:
        case 1:
        case kChannelLon: return lonParams_.get();
        case kChannelGsm: return gsmParams_.get();
        default: return lanParams_.get();
    }
}

bool QuelnetComm::addDevice(const std::string& addressText, const std::string& channelAddress, int channelKind,
                            const std::string& uidCpu, std::uint8_t subDevice, int serialPort) {
    return addDeviceRecord(addressText, channelAddress, channelKind, uidCpu, subDevice, serialPort, nullptr);
}

bool QuelnetComm::addDevice(const DeviceRow& row) {
    return addDeviceRecord(row.addressText, row.channelAddress, row.channelKind, row.uidCpu, row.subDevice, row.comx,
                           &row);
}

bool QuelnetComm::addDeviceRecord(const std::string& addressText, const std::string& channelAddress, int channelKind,
                                  const std::string& uidCpu, std::uint8_t subDevice, int serialPort,
                                  const DeviceRow* listed) {
    // A record without an address could never be found again: every reading would add another.
    if (addressText.empty()) return false;
    auto d = std::make_unique<CDoorInfo>();
    d->releaseTime1 = 7;
    d->releaseTime2 = 10;
    d->setAddressText(addressText);
    d->channelAddress = channelAddress;
    d->channelKind = channelKind;
    if (!uidCpu.empty()) d->uidCpu = uidCpu;
    d->subDevice = subDevice;
    d->serialPort = static_cast<std::uint8_t>(serialPort & 0xFF);
    if (listed) {
        // The node row of the device list names the LON layout from the first command on.
        d->lonProgramId = listed->progId;
        // The device list brought the identity row along.
        if (const auto& info = listed->info) {
            d->firmware = info->firmware;
            d->gk = info->gk;
            d->ioHbq = info->ioHbq;
        }
    } else if (dbConnected_) {
        // The registry numbers devices from 1.
        if (auto info = db_.readDeviceInfo(d->addressNumber() + 1)) {
            d->firmware = info->firmware;
            d->gk = info->gk;
            d->ioHbq = info->ioHbq;
        }
    }
    d->dstInUse = true;
    if (DriverParams* p = paramsOfKind(channelKind)) {
        d->timeLive = p->getInt("TimeLive");
        d->timeLiveHbqIO = p->getInt("TimeLiveHbqIO");
        d->timeLiveRW87 = p->getInt("TimeLiveRW87");
        // An adapter record without a port keeps the device's default port.
        const int port = listed ? listed->adapterPort : dbConnected_ ? db_.getXportRecordValue(channelAddress) : -1;
        if (port > 0) d->lanPort = port;
    } else {
        d->timeLive = 5;
        d->timeLiveHbqIO = 0;
        d->timeLiveRW87 = 0;
    }
    d->lastSendMillisOfDay = localMillisOfDay();
    const std::int64_t now = Clock::seconds();
    d->statusTime = d->answerTime = d->ePollTime = now - (d->timeLive + 1);
    d->dateTimeTime = now - static_cast<std::int64_t>(getParamInt("TimeDateInterval")) * 3600;
    d->rw87Time = now;
    d->timeSwitch.address = d->addressNumber() + 1;
    d->timeSwitch.deviceType = d->typeCode();
    d->timeSwitch.plans = &timerSwitch_.plans();
    // Taken now, for devices of the list and those a queue row adds later alike.
    d->timeSwitch.reloadInterval = getSettingInt("TimerswitchLoadTime");
    d->timeSwitch.testInterval = getSettingInt("TimerswitchTestTime");
    const int index = deviceCount();
    pendingDevices_.resize(index + 1);
    d->sendPending.attach(&pendingDevices_, index);
    devices_.push_back(std::move(d));
    duePolls_.resize(deviceCount());
    return true;
}

void QuelnetComm::deviceChanged(const CDoorInfo& d) {
    for (size_t i = 0; i < devices_.size(); ++i)
        if (devices_[i].get() == &d) deviceChanged(static_cast<int>(i));
}

void QuelnetComm::deviceChanged(int index) {
    duePolls_.touch(index);
    // The kind may have changed with it: the handlers look at it again.
    if (eqor_) eqor_->deviceChanged(index);
    if (wum_) wum_->deviceChanged(index);
}

int QuelnetComm::findDevice(const std::string& addressText, const std::string& channelAddress) const {
    for (size_t i = 0; i < devices_.size(); ++i) {
        const CDoorInfo& d = *devices_[i];
        if (!addressText.empty() && !equalsNoCase(d.addressText(), addressText)) continue;
        if (!channelAddress.empty() && !equalsNoCase(d.channelAddress, channelAddress)) continue;
        if (addressText.empty() && channelAddress.empty()) continue;
        return static_cast<int>(i);
    }
    return -1;
}

CQorDb::DeviceLookup QuelnetComm::deviceLookup() {
    return [this](const std::string& addressText) -> CDoorInfo* {
        const int index = findDevice(addressText);
        if (index < 0) return nullptr;
        // A door a panel names may get a timed release for the panel step to end.
        duePolls_.touch(index);
        return &device(index);
    };
}

int QuelnetComm::findDeviceByTelegram(const CTelegram& telegram) const {
    const std::string key = telegramKey(telegram);
    for (size_t i = 0; i < devices_.size(); ++i)
        if (deviceKey(*devices_[i]) == key) return static_cast<int>(i);
    return -1;
}

}  // namespace quelnet
