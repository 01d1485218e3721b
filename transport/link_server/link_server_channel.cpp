#include "transport/link_server/link_server_channel.h"

#include <thread>

#include "base/messages.h"
#include "base/settings.h"
#include "gateway/quelnet_comm.h"
#include "platform/clock.h"
#include "telegram/hex_text.h"

namespace quelnet {
namespace {

constexpr QuelnetComm::ReceiveSource kEventReceive{"EvExpMsg: AckMutex nach 10000 ms nicht erhalten; Telegramm verworfen.",
                                                    true};
constexpr int kVlsStopVersion = 2400;  // the server has the stop member above this version
constexpr int kVlsWaitingVersion = 2401;  // and is asked for its waiting count from this one
constexpr std::uint16_t kConnectCode = 0, kConnectService = 0;
constexpr std::uint16_t kDataCode = 1, kDataService = 2;

std::vector<std::uint8_t> bytesOf(const Array& a) { return {a.begin(), a.end()}; }

}  // namespace

LinkServerChannel::LinkServerChannel() : LinkServerChannel(Options{}) {}
LinkServerChannel::LinkServerChannel(Options options) : options_(std::move(options)) {}
LinkServerChannel::~LinkServerChannel() { close(); }

bool LinkServerChannel::open(QuelnetComm& gateway) {
    gateway_ = &gateway;
    closing_ = false;
    ready_ = false;
    lines_ = linkserver::EventLines{};  // no event thread runs between a close and the next open
    LinkServerOptions o = options_.server;
    if (o.endpoint.empty()) o.endpoint = getSetting("VlsEndpoint");
    if (o.serverCommand.empty()) o.serverCommand = getSetting("VlsServerCommand");
    if (o.serverUid.empty()) o.serverUid = getSetting("VlsServerUid");
    if (!o.log) o.log = [this](const std::string& text) { line(text); };
    std::string why;
    server_ = createLinkServer(options_.progId, o, why);
    if (!server_) {
        gateway.AddText(why);
        gateway.AddText(7014);
        return false;
    }
    if (!server_->advise(*this)) {
        gateway.AddText("Unable to advise for connection point.");
        server_.reset();
        return false;
    }
    advised_ = true;
    gateway.AddText(7018);
    server_->start();
    {
        std::unique_lock lock(initMutex_);
        initCame_.wait_for(lock, options_.initWait, [this] { return ready_.load(); });
    }
    Array id;
    scanHexPairs(server_->lonId(), id);
    {
        std::lock_guard g(lonIdMutex_);
        ownLonId_ = id;
    }
    return true;
}

void LinkServerChannel::close() {
    closing_ = true;
    if (server_) {
        if (advised_) {
            if (getParamInt("VlsVersion") > kVlsStopVersion) {
                server_->stop();
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            server_->unadvise();
            advised_ = false;
        }
        {
            // The send thread's step may be asking for the waiting count.
            std::lock_guard g(serverMutex_);
            server_.reset();
        }
        if (gateway_) gateway_->AddText(7017);
    }
    ready_ = false;
}

Array LinkServerChannel::ownLonId() const {
    std::lock_guard g(lonIdMutex_);
    return ownLonId_;
}

std::string LinkServerChannel::hostLonIdText() const { return toHexText(ownLonId().span()); }

int LinkServerChannel::waitingTelegrams() { return server_ && !closing_ ? server_->lastWaitingCount() : 0; }

void LinkServerChannel::serviceStep() {
    // Outside the ACK mutex: only close() changes server_, under serverMutex_.
    std::lock_guard g(serverMutex_);
    if (server_ && !closing_ && getParamInt("VlsVersion") >= kVlsWaitingVersion) server_->askWaitingCount();
}

std::int32_t LinkServerChannel::sendMessage(const ExpMessage& m) {
    if (!server_) return LinkServer::kNoAnswer;
    // A result that comes after the short wait is reported then (connection thread).
    return server_->sendExpMessage(m, options_.sendWait, [this, m](std::int32_t result) {
        if (result == 0) return;
        for (const std::string& l : linkserver::sendErrorLines(result, m)) line(l);
    });
}

bool LinkServerChannel::send(int index, const CTelegram& telegram) {
    if (!gateway_ || index < 0 || index >= gateway_->deviceCount()) return false;
    QuelnetComm& gw = *gateway_;
    CDoorInfo& d = gw.device(index);
    if (d.channelKind == kChannelLan) return false;
    // Until the server reported its LON side ready the device waits.
    if (!server_ || !ready_) return false;

    ExpMessage m;
    std::vector<std::uint8_t> node;
    if (telegram.getType() == 0x5A) {
        const Array info = d.pending && d.pending->getType() == 0x5A ? d.pending->infoSixBytes() : Array{};
        if (linkserver::nodeIdEmpty(info.span())) {
            gw.disconnectDevice(index);
            return true;
        }
        node = bytesOf(info);
        m.messageCode = kConnectCode;
        m.serviceType = kConnectService;
        const Array own = ownLonId();
        const Array destination = telegram.destinationBytes();
        m.data = OptionalBytes::of(linkserver::connectData(own.span(), destination.span(), d.frameCounter));
    } else {
        if (d.pending && d.pending->isTypeVWithGKZero()) {
            gw.applyLocalSettings(telegram, index);
            // Applied and answered: not again on the next sweep.
            d.sendPending = false;
            return true;
        }
        std::vector<std::uint8_t> frame(telegram.frameCapacity());
        frame.resize(telegram.buildFrame(frame));
        Array id;
        parseHexTextPrefix(d.channelAddress, 18, id);
        if (linkserver::nodeIdEmpty(id.span())) {
            gw.AddText(5000);
            // The row is answered in its own table (e_send for an EQor device).
            gw.db().answerDeviceQueueText(d, kUnsentNack);
            d.lastSendTime = Clock::seconds();
            // Answered: the command is not offered again on the next sweep.
            d.waiting = d.sendPending = false;
            return true;
        }
        auto data = linkserver::frameData(frame);
        if (!data) {
            gw.AddText(format("Telegramm mit %d Bytes ist zu lang für eine LON-Nachricht (höchstens %d); nicht gesendet.",
                              static_cast<int>(frame.size()), static_cast<int>(linkserver::kMaxFrame)));
            d.sendPending = false;
            return false;
        }
        node = bytesOf(id);
        m.messageCode = kDataCode;
        m.serviceType = kDataService;
        m.data = OptionalBytes::of(std::move(*data));
    }
    m.address = OptionalBytes::of(linkserver::address(node));
    const std::int32_t result = sendMessage(m);
    // Pending: handed to the connection, its result not had yet (a refusal is reported when it comes).
    if (result == 0 || result == LinkServer::kPending) {
        if (DriverParams* params = gw.paramsOfKind(kChannelLon)) params->packetCountDown();
        d.sendPending = false;
        return true;
    }
    for (const std::string& l : linkserver::sendErrorLines(result, m)) gw.AddText(l);
    // Not sent: the time-out and its repeats decide, not the next sweep.
    d.sendPending = false;
    return false;
}

bool LinkServerChannel::acknowledge(int index, const CTelegram& reply) {
    // A node announcement names no device: there is no node to answer.
    if (!gateway_ || !server_ || index < 0 || index >= gateway_->deviceCount()) return false;
    const CDoorInfo& d = gateway_->device(index);
    Array id;
    parseHexTextPrefix(d.channelAddress, 18, id);
    if (linkserver::nodeIdEmpty(id.span())) return false;
    std::vector<std::uint8_t> frame(reply.frameCapacity());
    frame.resize(reply.buildFrame(frame));
    auto data = linkserver::frameData(frame);
    if (!data) return false;
    ExpMessage m{kDataService, 0, 0, kDataCode, OptionalBytes::of(linkserver::address(bytesOf(id))),
                 OptionalBytes::of(std::move(*data))};
    const std::int32_t result = sendMessage(m);
    return result == 0 || result == LinkServer::kPending;
}

void LinkServerChannel::line(const std::string& text) {
    if (gateway_ && !closing_) gateway_->AddText(text);
}

void LinkServerChannel::evString(std::uint32_t a, std::uint32_t b, const std::string& text) {
    line(lines_.string(a, b, text));
}
void LinkServerChannel::evDouble(std::uint32_t a, std::uint32_t b, double value) {
    if (auto l = lines_.doubleValue(a, b, value)) line(*l);
}
void LinkServerChannel::evBool(std::uint32_t a, std::uint32_t b, bool value) { line(lines_.boolValue(a, b, value)); }
void LinkServerChannel::evRaw(std::uint32_t a, std::uint32_t b, const OptionalBytes& bytes) {
    line(lines_.raw(a, b, bytes));
}
void LinkServerChannel::evStatus(std::uint32_t a, std::uint32_t b, std::uint32_t status) {
    line(lines_.status(a, b, status));
}
void LinkServerChannel::evError(std::uint32_t a, std::uint32_t b, std::uint32_t code) { line(lines_.error(a, b, code)); }
void LinkServerChannel::evProperty(std::uint32_t a, const OptionalBytes& bytes) { line(lines_.property(a, bytes)); }
void LinkServerChannel::evErrorExpMessage(std::uint16_t errorCode, std::uint16_t completion, const ExpMessage& m) {
    for (const std::string& l : lines_.errorExpMessage(errorCode, completion, m)) line(l);
}

void LinkServerChannel::evInit(std::uint32_t flag) {
    if (!gateway_ || closing_) return;
    gateway_->AddText(flag != 0 ? 7072 : 7074);
    {
        std::lock_guard g(initMutex_);
        ready_ = flag != 0;
    }
    initCame_.notify_all();
}

void LinkServerChannel::connectionChanged(bool up) {
    // After a lost connection the server reports EvInit again once it is back.
    if (!up) ready_ = false;
}

bool LinkServerChannel::lockDatabase() {
    // The reconnect of the database holds this mutex for each attempt, all
    // through an outage: the wait gives way to a closing channel.
    std::recursive_mutex& m = gateway_->db().databaseMutex();
    while (!m.try_lock()) {
        if (closing_) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void LinkServerChannel::evExpMsg(const std::uint16_t (&values)[7], const OptionalBytes&, const OptionalBytes& data) {
    if (!gateway_ || closing_) return;
    if (!lockDatabase()) return;
    std::lock_guard dbLock(gateway_->db().databaseMutex(), std::adopt_lock);
    const linkserver::ExpMsgAction a = linkserver::decodeExpMsg(values[3], data);
    switch (a.kind) {
        case linkserver::ExpMsgAction::Qor:
        case linkserver::ExpMsgAction::Announcement:
            gateway_->receive(a.telegram.span(), Protocol::Qor, {}, kEventReceive);
            break;
        default:
            gateway_->AddText(a.line);
            break;
    }
}

}  // namespace quelnet
