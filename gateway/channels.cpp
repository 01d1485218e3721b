// The core's side of the channels: which channels connect opens, which
// channel a device is reached through, and closing them again.
#include "base/messages.h"
#include "base/settings.h"
#include "gateway/quelnet_comm.h"

namespace quelnet {

const char* channelDriverName(ChannelId id, int communication) {
    switch (id) {
        case ChannelId::SerialLine: return communication == 1 ? "GATEWAY" : "RS232";
        case ChannelId::LinkServer: return "VLS";
        case ChannelId::LonLibrary: return "LDV";
        case ChannelId::Lan: return "LAN";
        case ChannelId::Gsm: return "TC65";
    }
    return "";
}

void QuelnetComm::setChannel(ChannelId id, std::unique_ptr<Channel> channel) {
    channels_.installed[ChannelTable::index(id)] = std::move(channel);
}

std::unique_ptr<DriverParams>& QuelnetComm::paramsSlot(ChannelId id) {
    switch (id) {
        case ChannelId::Lan: return lanParams_;
        case ChannelId::Gsm: return gsmParams_;
        default: return lonParams_;
    }
}

Channel* QuelnetComm::lonPathChannel() {
    for (ChannelId id : {ChannelId::SerialLine, ChannelId::LinkServer, ChannelId::LonLibrary})
        if (channels_.isOpen(id)) return channels_.get(id);
    return nullptr;
}

Channel* QuelnetComm::channelOf(const CDoorInfo& d) {
    // Without the channel-used flag (the plain RS232 adapter) every device is on the serial line.
    if (d.channelKind == kChannelLon || !channelUsed_) return lonPathChannel();
    const ChannelId id = d.channelKind == kChannelLan ? ChannelId::Lan : ChannelId::Gsm;
    if (d.channelKind != kChannelLan && d.channelKind != kChannelGsm) return nullptr;
    return channels_.ifOpen(id);
}

ChannelId QuelnetComm::channelIdOf(const CDoorInfo& d) const {
    if (d.channelKind == kChannelLan && channelUsed_) return ChannelId::Lan;
    if (d.channelKind == kChannelGsm && channelUsed_) return ChannelId::Gsm;
    for (ChannelId id : {ChannelId::SerialLine, ChannelId::LinkServer, ChannelId::LonLibrary})
        if (channels_.isOpen(id)) return id;
    // No LON path open: where the serial mode would send it.
    switch (communication_) {
        case 2: return ChannelId::LinkServer;
        case 3: return ChannelId::LonLibrary;
        default: return ChannelId::SerialLine;
    }
}

static_assert(metrics::kChannels == kChannelIdCount);
static_assert(static_cast<int>(ChannelId::Lan) == 3 && static_cast<int>(ChannelId::Gsm) == 4);

metrics::TelegramCounters& QuelnetComm::countersOf(const CDoorInfo& d) {
    return metrics::registry().telegrams(ChannelTable::index(channelIdOf(d)), static_cast<std::size_t>(d.protocol()));
}

metrics::TelegramCounters& QuelnetComm::countersOfUnknown(Protocol protocol, std::string_view sender) {
    std::size_t channel = ChannelTable::index(ChannelId::Lan);
    if (sender.empty()) {
        channel = ChannelTable::index(ChannelId::SerialLine);
        // The first open one, as the LON path takes it.
        for (ChannelId id : {ChannelId::LonLibrary, ChannelId::LinkServer, ChannelId::SerialLine})
            if (channels_.isOpen(id)) channel = ChannelTable::index(id);
    }
    return metrics::registry().telegrams(channel, static_cast<std::size_t>(protocol));
}

int QuelnetComm::linkServerWaiting() const {
    const std::size_t i = ChannelTable::index(ChannelId::LinkServer);
    if (!channels_.opened[i] || !channels_.installed[i] || getParamInt("VlsVersion") < 2401) return 0;
    // The count the channel asked for this round, outside the ACK mutex: never a wait for the server.
    return channels_.installed[i]->waitingTelegrams();
}

bool QuelnetComm::channelFailed(const CDoorInfo& d) const {
    // A device of no channel kind is reached by none in a gateway of several channels.
    if (channelUsed_ && d.channelKind != kChannelLan && d.channelKind != kChannelGsm && d.channelKind != kChannelLon)
        return false;
    const std::size_t i = ChannelTable::index(channelIdOf(d));
    return channels_.requested[i] && !channels_.opened[i];
}

void QuelnetComm::answerUnopened(CDoorInfo& d) {
    if (d.lfnr != 0) {
        const char* driver = channelDriverName(channelIdOf(d), communication_);
        AddText(format("Kanal %s ist nicht geöffnet: %s LFNr=%d an Tür %05d mit NACK beantwortet.", driver,
                       d.queueTableName().c_str(), d.lfnr, d.addressNumber() + 1));
        db_.answerDeviceQueueText(d, kUnsentNack);
    }
    metrics::bump(countersOf(d).timedOut);
    d.waiting = d.sendPending = false;
    d.lfnr = 0;
}

bool QuelnetComm::openChannel(ChannelId id) {
    channels_.requested[ChannelTable::index(id)] = true;
    const char* driver = channelDriverName(id, communication_);
    Channel* channel = channels_.get(id);
    if (!channel) {
        // Its parameter set stays unloaded, so its devices' rows never fill a packet.
        AddText(format("Kanal %s wird nicht geöffnet: in dieser Version nicht enthalten.", driver));
        return false;
    }
    channels_.attempted[ChannelTable::index(id)] = true;
    std::unique_ptr<DriverParams>& params = paramsSlot(id);
    if (!params) params = std::make_unique<DriverParams>();
    if (!params->load(driver, db_)) {
        AddText(formatMessage(8115, driver));
        params.reset();
        return false;
    }
    if (params->packetSizeDefaulted())
        AddText(format("Kanal %s: TlgNumberInPacket fehlt oder ist kleiner als 1; es gilt %d.", driver,
                       DriverParams::kDefaultPacketSize));
    params->resetPacketCount();
    const bool ok = channel->open(*this);
    if (!ok) {
        // A channel that did not open must not hold up the queue reading of the others.
        params.reset();
        return false;
    }
    channels_.opened[ChannelTable::index(id)] = true;
    channelsOpen_ = true;
    return true;
}

void QuelnetComm::openChannels() {
    // A channel that does not open is named, so a failed start says why.
    auto failed = [this](const char* what) { AddText(format("%s Kommunikation konnte nicht gestartet werden.", what)); };
    if (communication_ == 0) {
        // The plain RS232 adapter: one serial line, no other channel.
        channelUsed_ = false;
        rotationIndex = 0;
        const bool ok = openChannel(ChannelId::SerialLine);
        channels_.rs232Connected = channels_.serialLonConnected = ok;
        if (!ok) failed("RS232");
        return;
    }
    if (channels_.lonOn == 1) {
        channelUsed_ = true;
        bool ok = false;
        switch (communication_) {
            case 1: ok = channels_.serialLonConnected = openChannel(ChannelId::SerialLine); break;
            case 2: ok = channels_.linkServerConnected = openChannel(ChannelId::LinkServer); break;
            case 3: ok = channels_.lonWrapperOpened = openChannel(ChannelId::LonLibrary); break;
            default:
                channelUsed_ = false;
                channels_.rs232Connected = channels_.serialLonConnected = channels_.linkServerConnected = false;
                break;
        }
        if (!ok) failed("LON");
        // The PC's LON id as the open LON path reports it: the remote id of the nodes it registers.
        std::string hostLonId;
        if (ok) hostLonId = communication_ == 1 ? "Serial-Gateway" : lonPathChannel()->hostLonIdText();
        setParam("HostLonId", hostLonId);
        db_.setHostLonId(hostLonId);
    }
    if (channels_.lanOn == 1) {
        channelUsed_ = true;
        if (openChannel(ChannelId::Lan)) AddText(7122);
        else failed("LAN");
    }
    if (channels_.tc65On == 1) {
        channelUsed_ = true;
        channels_.gsmConnected = openChannel(ChannelId::Gsm);
        if (!channels_.gsmConnected) failed("GSM");
    }
}

}  // namespace quelnet
