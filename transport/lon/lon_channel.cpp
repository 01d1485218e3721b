/*
 * Carries telegrams between the gateway and a LON wrapper library. Inbound, the library's
 * callbacks queue copies of what they get, and one thread started by open() decodes them and
 * passes them to the gateway. Outbound, send() and acknowledge() lay a telegram out in the
 * device's format and hand it to the binding, while serviceStep() turns database rows into jobs,
 * runs them and writes their answers back. queueMutex_ guards the queue and its two flags,
 * ownIdMutex_ the PC's id. open() has to come before send(), which uses the gateway pointer
 * unchecked.
 */
#include "transport/lon/lon_channel.h"

#include <algorithm>
#include <chrono>

#include "base/messages.h"
#include "base/settings.h"
#include "base/timestamp.h"
#include "gateway/quelnet_comm.h"
#include "platform/clock.h"
#include "platform/thread_name.h"
#include "telegram/hex_text.h"

namespace quelnet {

namespace {

// The library's callbacks: the context is the channel that registered them.
void textCallback(void* context, const char* text) {
    if (context) static_cast<LonChannel*>(context)->queueText(text);
}

// The 1 only says that the channel was known: a record dropped by a full or closed queue gives 1
// as well. A null record becomes an empty one, which handle() later counts as too short.
int servicePinCallback(void* context, const std::uint8_t* record, std::size_t length) {
    if (!context) return 0;
    static_cast<LonChannel*>(context)->queueServicePin(
        record ? std::span<const std::uint8_t>(record, length) : std::span<const std::uint8_t>());
    return 1;
}

int explicitMessageCallback(void* context, const std::uint8_t* data, std::size_t length, std::uint8_t code) {
    if (!context) return 0;
    static_cast<LonChannel*>(context)->queueExplicitMessage(
        data ? std::span<const std::uint8_t>(data, length) : std::span<const std::uint8_t>(), code);
    return 1;
}

constexpr QuelnetComm::ReceiveSource kMessageSource{"handleExpliciteMessage()--ACK_MUTEX_WAIT_TIMEOUT", false};
constexpr QuelnetComm::ReceiveSource kServicePinSource{"handleServicePin()--ACK_MUTEX_WAIT_TIMEOUT", false};

std::string hex(const Array& bytes) { return toHexText(bytes.span()); }

}  // namespace

LonChannel::~LonChannel() {
    close();
    // Unloading comes last because close() still calls into the library.
    binding_.unload();
}

Array LonChannel::ownLonId() const {
    // Copied under the lock, since open() and close() replace the id.
    std::lock_guard g(ownIdMutex_);
    return ownLonId_;
}

std::string LonChannel::hostLonIdText() const { return hex(ownLonId()); }

// The upper limit keeps the sum within a byte: 0xFC + 3 is 0xFF, while 0xFD + 3 would be cut to 0.
// Only sending uses this base; decoding compares with the fixed kLonEqorCode.
int LonChannel::codeBase() const {
    const DriverParams* params = gateway_ ? gateway_->paramsOfKind(kChannelLon) : nullptr;
    const int value = params ? params->getInt("LonCodeBase") : -1;
    // An explicit-message code is one byte; the EQor code is the base + 3.
    return value >= 0 && value <= 0xFC ? value : kDefaultLonCodeBase;
}

// Without parameters this gives -1, which lonServiceType() turns into 2.
int LonChannel::tlgType() const {
    const DriverParams* params = gateway_ ? gateway_->paramsOfKind(kChannelLon) : nullptr;
    return params ? params->getInt("TlgType") : -1;
}

// A false after the thread has started leaves thread and registrations in place. close() has to
// run before the next open(), because assigning to a std::thread that is still joinable ends the
// program.
bool LonChannel::open(QuelnetComm& gateway) {
    gateway_ = &gateway;
    const DriverParams* params = gateway.paramsOfKind(kChannelLon);
    const int rw87 = params ? params->getInt("TimeLiveRW87") : -1;
    if (rw87 < 1) gateway.AddText(9026);
    else gateway.AddText(formatMessage(9025, rw87));
    const std::string port = params ? params->getValue("LonPort") : std::string();

    binding_.setLibrary(getSetting("LdvLibrary"), getSetting("Path"));
    if (!binding_.load()) {
        gateway.AddText(9006);
        gateway.AddText(format("LDV: %s (0x%08X)", binding_.loadErrorText().c_str(), binding_.loadError()));
        return false;
    }
    gateway.AddText(formatMessage(9007, binding_.getVersion().c_str()));

    // The queue and its thread are ready before the library may call back.
    {
        // stop_ is still true after an earlier close(), and the new thread would return at once if
        // it were not reset here.
        std::lock_guard g(queueMutex_);
        queue_.clear();
        stop_ = false;
        accepting_ = true;
    }
    // Cleared before the thread starts, or its first items would count as handled after close.
    closed_ = false;
    thread_ = std::thread([this] {
        nameThisThread("qn-lon");
        lonThread();
    });

    // Set before the first registration, so that close() also calls closeLdvCall() when only some
    // of the callbacks were registered or the open below failed.
    registered_ = true;
    // Each result has its own variable, so all three registrations are tried even if the first one
    // fails.
    const bool text = binding_.registerAddTextCallback(textCallback, this) != 0;
    const bool pin = binding_.registerHandleServicePinCallback(servicePinCallback, this) != 0;
    const bool message = binding_.registerHandleExpliciteMessageCallback(explicitMessageCallback, this) != 0;
    if (!(text && pin && message)) {
        gateway.AddText(
            "ldvWrapper.registerAddTextCallback(),registerHandleServicePinCallback(),"
            "registerHandleExpliciteMessageCallback = false");
        return false;
    }
    // A port value of 1 gives the device name LON1.
    const std::string device = "LON" + port;
    // Logging is off only for the exact text 0; an empty setting turns it on.
    if (!binding_.openLdvCall(device, getSetting("EnableLDVLog") != "0")) {
        gateway.AddText(format("ldvWrapper.openLdvCall(%s) = false", device.c_str()));
        return false;
    }
    // From here on serviceStep() does its work and close() reports a failing closeLdvCall().
    opened_ = true;
    std::uint8_t id[QUELNET_LDV_ID_LENGTH] = {};
    if (!binding_.getMyLonIdCall(id)) {
        gateway.AddText("ldvWrapper.getMyLonIdCall() = false");
        return false;
    }
    std::lock_guard g(ownIdMutex_);
    ownLonId_ = Array(id, sizeof id);
    return true;
}

void LonChannel::stopThread() {
    {
        // Both flags change under the lock, so the thread cannot check its condition, miss the
        // change and then sleep through the notification.
        std::lock_guard g(queueMutex_);
        accepting_ = false;
        stop_ = true;
    }
    queueChanged_.notify_all();
    // Joined without holding queueMutex_, which the thread needs to take again after handling an
    // item. It must not be called on the LON thread itself, as a thread cannot join itself.
    if (thread_.joinable()) thread_.join();
}

void LonChannel::close() {
    // The LON thread ends first, so nothing is handled once the library is closed.
    stopThread();
    // Set only after the join, so handledAfterClose stays 0 as long as this order is kept.
    closed_ = true;
    if (registered_) {
        // If the device was never opened, the library is still asked to close, but a failure is
        // not reported.
        const bool ok = binding_.closeLdvCall() != 0;
        if (!ok && opened_ && gateway_) gateway_->AddText("Error:ldvWrapper.closeLdvCall()");
        registered_ = false;
    }
    opened_ = false;
    {
        std::lock_guard g(queueMutex_);
        // accepting_ is already false, so nothing can be added any more; what the thread left
        // behind is counted as dropped.
        counters_.droppedClosed += queue_.size();
        queue_.clear();
    }
    jobs_.clear();
    std::lock_guard g(ownIdMutex_);
    ownLonId_.clear();
}

// ---- callbacks ----

void LonChannel::push(Item item) {
    {
        // Runs on the library's threads and waits only for this short lock, never for the gateway.
        std::lock_guard g(queueMutex_);
        if (!accepting_) {
            ++counters_.droppedClosed;
            return;
        }
        // With 1024 items waiting the new one is dropped and the older ones keep their order.
        if (queue_.size() >= kQueueCapacity) {
            ++counters_.droppedFull;
            return;
        }
        queue_.push_back(std::move(item));
        ++counters_.queued;
    }
    // Notified after the lock is released, so the woken thread can take it at once.
    queueChanged_.notify_one();
}

void LonChannel::queueText(const char* text) {
    // A null text becomes an empty one, because a std::string must not be built from null.
    push(Item{Item::Kind::Text, 0, text ? text : "", {}});
}

void LonChannel::queueServicePin(std::span<const std::uint8_t> record) {
    // The item owns a copy, since it is handled after the callback has returned.
    push(Item{Item::Kind::ServicePin, 0, {}, Array(record)});
}

void LonChannel::queueExplicitMessage(std::span<const std::uint8_t> data, std::uint8_t code) {
    push(Item{Item::Kind::Message, code, {}, Array(data)});
}

void LonChannel::lonThread() {
    std::unique_lock lock(queueMutex_);
    for (;;) {
        // The wait gives up the lock and ends early on a stop or an item. After 500 ms with
        // neither, the loop just starts over.
        queueChanged_.wait_for(lock, std::chrono::milliseconds(500), [this] { return stop_ || !queue_.empty(); });
        // Stop is looked at before the queue, so waiting items are not worked off at the end but
        // left for close() to count.
        if (stop_) return;
        if (queue_.empty()) continue;
        Item item = std::move(queue_.front());
        queue_.pop_front();
        // Handled without the lock, so that callbacks can go on queueing while the gateway is
        // busy, even if handling leads to one on this same thread.
        lock.unlock();
        handle(item);
        lock.lock();
    }
}

void LonChannel::handle(const Item& item) {
    if (closed_) ++counters_.handledAfterClose;
    ++counters_.handled;
    // Not null here, because open() sets the pointer before it starts the thread.
    QuelnetComm& gw = *gateway_;
    switch (item.kind) {
        case Item::Kind::Text:
            gw.AddText(item.text);
            break;
        case Item::Kind::ServicePin: {
            const auto telegram = servicePinTelegram(item.bytes.span());
            if (!telegram) {
                ++counters_.droppedShort;
                gw.AddText(format("LDV: Service-Pin-Meldung mit %d Bytes verworfen.", static_cast<int>(item.bytes.size())));
                break;
            }
            gw.receive(telegram->span(), Protocol::Qor, {}, kServicePinSource);
            break;
        }
        case Item::Kind::Message:
            handleMessage(item.code, item.bytes);
            break;
    }
}

void LonChannel::handleMessage(std::uint8_t code, const Array& data) {
    QuelnetComm& gw = *gateway_;
    const LonReceipt r = decodeExplicitMessage(code, data.span());
    switch (r.kind) {
        case LonReceipt::Kind::Ignored:
            break;
        case LonReceipt::Kind::TooShort:
            ++counters_.droppedShort;
            gw.AddText(format("LDV: Nachricht Code 0x%02X mit %d Bytes verworfen (zu kurz).", code,
                              static_cast<int>(data.size())));
            break;
        case LonReceipt::Kind::Eqor:
            gw.receive(r.telegram.span(), Protocol::EQor, {}, kMessageSource);
            break;
        case LonReceipt::Kind::Qor:
            gw.receive(r.telegram.span(), Protocol::Qor, {}, kMessageSource);
            break;
        case LonReceipt::Kind::BadCheck:
            ++counters_.badCheck;
            // Counted a second time in the shared metrics, under the protocol that the message
            // code stands for.
            metrics::bump(metrics::registry()
                              .telegrams(static_cast<std::size_t>(ChannelId::LonLibrary),
                                         static_cast<std::size_t>(code == kLonEqorCode ? Protocol::EQor : Protocol::Qor))
                              .dropped[static_cast<std::size_t>(metrics::Drop::BadCheck)]);
            gw.AddText(7016);
            gw.AddText(hex(data));
            if (code == kLonEqorCode) gw.AddText(format("crc= %X tlgCrc= %X mode=%d", r.computed, r.received, 2));
            else gw.AddText(format("crc= 0x%X tlgCrc= 0x%X mode=%d", r.computed, r.received, 2));
            break;
    }
}

// ---- sending ----

bool LonChannel::layoutFor(const CDoorInfo& d, std::span<const std::uint8_t> telegram, Array& data) const {
    // EQor is asked first, so the newer format matters only for other devices. When the telegram
    // is too long, `data` is left as it was and the caller has to act on the false.
    LonLayout layout = LonLayout::QorOld;
    if (d.isEqor()) layout = LonLayout::Eqor;
    else if (d.newerLonFormat(getSetting("ProgId"))) layout = LonLayout::QorNewer;
    auto built = lonMessageData(layout, codeBase(), telegram);
    if (!built) return false;
    data = std::move(*built);
    return true;
}

int LonChannel::sendExplicit(int serviceType, const Array& destination, const Array& data) {
    // Authentication and priority are both sent as 0. A missing export gives 0, so callers take
    // only 1 as accepted.
    return binding_.sendExpMessageCall(serviceType, 0, 0, destination.data(), destination.size(), data.data(),
                                       data.size());
}

void LonChannel::logSend(const CDoorInfo& d, const Array& destination, const Array& data) const {
    if (!ldvDebug()) return;
    gateway_->AddText(format("Debug LDV; Address: %s; LONAddress: %s; ExpMessage: %s;", d.addressText().c_str(),
                             hex(destination).c_str(), hex(data).c_str()));
}

// True means that the telegram was dealt with, not that it was delivered: a device without a
// usable LON id and a message the library refused both give true. False is left for an empty
// telegram and one that is too long.
bool LonChannel::send(int index, const CTelegram& telegram) {
    QuelnetComm& gw = *gateway_;
    CDoorInfo& d = gw.device(index);
    if (telegram.size() == 0) {
        d.sendPending = false;
        return false;
    }
    const bool typeZ = telegram.isType(0x5A);
    const bool typeSmallZ = telegram.isType(0x7A);

    Array destination;
    Array data;
    const std::span<const std::uint8_t> bytes = telegram.bytes().span();
    if (typeZ) {
        // A connect telegram brings its destination in its own info bytes; the device's stored
        // channel address is not used.
        destination = telegram.infoSixBytes();
        if (telegram.isDataZero()) {
            gw.disconnectDevice(index);
            return true;
        }
        const bool newer = d.newerLonFormat(getSetting("ProgId"));
        // Connecting such a sub-device puts nothing on the line; it is marked through the gateway
        // alone.
        if (newer && d.isEqor() && d.subDevice > 1) {
            gw.connectDevice(index);
            return true;
        }
        if (newer) {
            // Empty data is the sign for "too long" that the common check below looks for.
            if (!layoutFor(d, bytes, data)) data.clear();
        } else {
            // Old format: code 0, then the PC's LON id, the device's address and the frame counter.
            data.add(0);
            data.append(ownLonId());
            data.append(hexTextBytes(d.addressText()));
            data.add(static_cast<std::uint8_t>(telegram.getFC() & 0xFF));
        }
    } else if (telegram.isTypeVWithGKZero()) {
        gw.applyLocalSettings(telegram, index);
        // Applied and answered: not again on the next sweep.
        d.sendPending = false;
        return true;
    } else {
        // A text with only five pairs, such as 01 02 03 04 05, gives five bytes and is therefore
        // not usable.
        destination = lonIdOfText(d.channelAddress);
        if (!isUsableLonId(destination)) {
            // Nothing can be sent: the row learns so at once, in its own table.
            gw.db().answerDeviceQueueText(d, kUnsentNack);
            gw.AddText(5000);
            d.lastSendTime = Clock::seconds();
            d.waiting = d.sendPending = false;
            return true;
        }
        if (!layoutFor(d, bytes, data)) data.clear();
    }
    if (data.empty()) {
        // More than one explicit message carries (or its length byte holds): never sent.
        ++counters_.refusedLong;
        gw.AddText(format("Fehler: Telegramm mit %d Bytes ist zu lang für LON (Adresse %s).", telegram.size(),
                          d.addressText().c_str()));
        d.sendPending = false;
        return false;
    }
    const int serviceType = lonServiceType(tlgType(), typeZ);
    logSend(d, destination, data);
    const int result = sendExplicit(serviceType, destination, data);
    // Cleared whatever the result was, so a refused message does not stay pending.
    d.sendPending = false;
    if (result == 1) {
        // Only a message the library accepted answers its row positively.
        if (typeSmallZ) {
            if (d.isEqor()) gw.handOverToEqor(d);
            else gw.answerFromDevice(index);
        }
        return true;
    }
    // The row gets no answer here; the failure is only counted and logged.
    ++counters_.sendFailed;
    // Printed as unsigned, so a result of -1 shows as 4294967295.
    gw.AddText(format("SendExpMessageError %lu", static_cast<unsigned long>(static_cast<unsigned>(result))));
    gw.AddText(format("nSrvType=%d cAuth=%d bPriprity=%d cMsgCode=%d", serviceType, 0, 0, data[0]));
    gw.AddText("Address=" + hex(destination));
    gw.AddText("Data=" + hex(data));
    return true;
}

// Unlike send(), this gives true only when the library accepted the message.
bool LonChannel::acknowledge(int index, const CTelegram& reply) {
    if (!gateway_) return false;
    if (index < 0 || index >= gateway_->deviceCount()) {
        // A service pin names no device, so its acknowledgement has nowhere to go.
        if (ldvDebug()) gateway_->AddText("Debug LDV; Quittung ohne Gerät wird nicht gesendet: " + reply.hexText());
        return false;
    }
    const CDoorInfo& d = gateway_->device(index);
    const Array destination = lonIdOfText(d.channelAddress);
    Array data;
    // The id is tested first, so no message is laid out for a device that cannot be reached.
    if (!isUsableLonId(destination) || !layoutFor(d, reply.bytes().span(), data)) return false;
    logSend(d, destination, data);
    return sendExplicit(lonServiceType(tlgType(), false), destination, data) == 1;
}

// ---- network-management jobs ----

void LonChannel::serviceStep() {
    // Before a successful openLdvCall() the rows stay unread in the database.
    if (!gateway_ || !opened_) return;
    for (ServiceLonRow& row : gateway_->db().readServiceLonQueue()) {
        auto it = jobs_.find(row.lfnr);
        // A job still pending under this number is kept, not replaced by a second reading of its
        // row.
        if (it != jobs_.end() && it->second.item.pending) continue;
        Job job;
        job.item.lfnr = row.lfnr;
        job.item.setDataFromRow(row.telegram);
        job.item.counter = row.counter;
        job.item.nodeAddressText = row.lonAddress;
        job.item.addressNumber = row.address;
        job.item.pending = true;
        job.item.created = Clock::seconds();
        // The number at the start of the row's text picks the call in runNmConfigJobs(): 1 is a
        // configuration call, 2 an explicit message. Any other value calls nothing and is answered
        // negatively.
        job.kind = parseHexByte(withoutLeadingBlanks(row.telegram));
        jobs_[row.lfnr] = std::move(job);
    }
    runNmConfigJobs();
}

// Each pending job gets one attempt and is answered in the same pass, whether it worked or not.
void LonChannel::runNmConfigJobs() {
    QuelnetComm& gw = *gateway_;
    for (auto it = jobs_.begin(); it != jobs_.end();) {
        ServiceItem& item = it->second.item;
        if (!item.pending) {
            ++it;
            continue;
        }
        const Array address = item.nodeAddressBytes();
        const Array data = item.itemDataBytes();
        gw.writeLine(stampAfter("<- "), item.nvLine());
        bool ok = false;
        Array answer;
        if (it->second.kind == 1) {
            std::uint8_t result[QUELNET_LDV_RESULT_CAPACITY] = {};
            // Goes in as the room in the buffer and comes back as the length of the answer. The
            // std::min below keeps the copy inside the buffer should the library report more.
            std::size_t length = sizeof result;
            ok = binding_.setNMConfigCall(address.data(), address.size(), data.data(), data.size(), result,
                                          &length) == 1;
            answer = Array(result, std::min(length, sizeof result));
        } else if (it->second.kind == 2) {
            // 1 is the library's "accepted", as for every explicit message.
            ok = binding_.sendExpMessageCall(0, 0, 0, address.data(), address.size(), data.data(), data.size()) == 1;
        }
        if (ok) {
            item.setResultAck();
            // Empty for an explicit message, whose result is then the acknowledgement alone.
            item.result.append(answer);
        } else {
            item.setResultNack();
        }
        gw.writeLine(stampAfter("<- "), item.resultLine());
        gw.db().answerServiceLonRow(item.lfnr, hex(item.result));
        // A finished job is dropped; should its answer not have been written, its row is read anew.
        it = jobs_.erase(it);
    }
}

}  // namespace quelnet
