/*
 * Sends telegrams as SMS through a modem on a serial port and ends the commands they carried.
 * send() puts one SMS into outbox_, the worker takes it, sends number and text in two steps and
 * leaves an outcome, and serviceStep() writes that outcome into the command's row. The read thread
 * feeds the modem's bytes to GsmDialogue. Whichever thread moved the dialogue on takes the queued
 * actions under mutex_ and carries them out after releasing it. open() must come before send(),
 * and close() joins both threads before it closes the port.
 */
#include "transport/gsm/gsm_channel.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <exception>

#include "base/messages.h"
#include "base/settings.h"
#include "gateway/quelnet_comm.h"
#include "platform/clock.h"
#include "platform/thread_name.h"
#include "telegram/device_address.h"
#include "telegram/driver_params.h"
#include "transport/serial_device.h"

namespace quelnet {
namespace {

using namespace std::chrono_literals;

const LineSettings kModemLine{115200, kParityNone, 8, kStopOne, kFlowNone};
// Between two tries to open a port that went away.
constexpr auto kReopenPause = 2000ms;

// A number as it may appear in a line: anything but digits and '+' shown as '?'.
std::string printable(const std::string& number) {
    std::string out;
    for (char c : number.substr(0, 40)) out += (c >= '0' && c <= '9') || c == '+' ? c : '?';
    return out;
}

}  // namespace

GsmChannel::GsmChannel(GsmTiming timing) : timing_(timing) {}

GsmChannel::~GsmChannel() { close(); }

void GsmChannel::report(const std::string& line) {
    if (gateway_) gateway_->AddText(line);
}

bool GsmChannel::open(QuelnetComm& gateway) {
    // Ends an earlier run first: assigning to a std::thread that is still joinable would terminate
    // the process.
    close();
    gateway_ = &gateway;
    const DriverParams* params = gateway.paramsOfKind(kChannelGsm);
    if (!params) return false;
    comPort_ = serialComPort(*params);
    path_ = serialDevicePathOf(*params);

    GsmSecrets secrets{getSetting("GsmPin"), getSetting("GsmPuk"), getSetting("GsmAccessCode")};
    codeValid_ = validGsmAccessCode(secrets.accessCode);
    if (!codeValid_)
        report("GSM: GsmAccessCode fehlt oder ist nicht sechsstellig; es werden keine SMS gesendet.");

    try {
        // A new event for each run, because close() leaves the old one set and the read thread
        // would stop at once.
        stop_ = std::make_unique<EventFd>();
        port_.open(path_, kModemLine);
    } catch (const SerialException& e) {
        logSerialOpenFailure(gateway, e, comPort_, path_);
        return false;
    } catch (const std::exception& e) {
        report(std::string("GSM: ") + e.what());
        return false;
    }
    portOpened_ = true;
    {
        // The dialogue and the hand-over fields are fresh before either thread starts; the
        // counters are left to run on.
        std::lock_guard g(mutex_);
        stopping_ = false;
        dialogue_ = std::make_unique<GsmDialogue>(std::move(secrets), timing_);
        outbox_.reset();
        current_.reset();
        outcomes_.clear();
    }
    readyStamped_ = false;
    if (gsmDebug()) report("Debug: Warte bis GSM Read Thread gestartet ist");
    // Reading starts before the worker, whose first commands in identify() already need their
    // answers read.
    reader_ = std::thread([this] {
        nameThisThread("qn-gsm-read");
        readLoop();
    });
    report(formatMessage(7008, comPort_, "GSM"));
    worker_ = std::thread([this] {
        nameThisThread("qn-gsm-send");
        workerLoop();
    });
    return true;
}

void GsmChannel::close() {
    {
        std::lock_guard g(mutex_);
        // Set under mutex_, so a waiter cannot test stopping_, miss the notification and then
        // sleep on.
        stopping_ = true;
    }
    changed_.notify_all();
    // The read thread waits on this event in reads and reopen pauses and on changed_ in dialogue
    // pauses, so both signals come before the joins.
    if (stop_) stop_->set();
    if (reader_.joinable()) reader_.join();
    if (worker_.joinable()) worker_.join();
    if (portOpened_) {
        port_.close();
        portOpened_ = false;
        report(formatMessage(9043, comPort_));
    }
    std::lock_guard g(mutex_);
    outbox_.reset();
    current_.reset();
    outcomes_.clear();
}

bool GsmChannel::initialized() const {
    std::lock_guard g(mutex_);
    return dialogue_ && dialogue_->initialized();
}

bool GsmChannel::ready() const {
    std::lock_guard g(mutex_);
    return dialogue_ && modemReady();
}

// Reads dialogue_ unchecked, so a caller must know that open() has created it.
bool GsmChannel::modemReady() const { return dialogue_->ready() && !readerActing_; }

std::uint64_t GsmChannel::smsDone() const {
    std::lock_guard g(mutex_);
    return smsDone_;
}
std::uint64_t GsmChannel::smsAccepted() const {
    std::lock_guard g(mutex_);
    return smsAccepted_;
}
std::uint64_t GsmChannel::smsSkipped() const {
    std::lock_guard g(mutex_);
    return smsSkipped_;
}
std::uint64_t GsmChannel::stepTimeouts() const {
    std::lock_guard g(mutex_);
    return stepTimeouts_;
}
std::uint64_t GsmChannel::numbersRefused() const {
    std::lock_guard g(mutex_);
    return numbersRefused_;
}

template <class Pred>
bool GsmChannel::waitUntil(std::unique_lock<std::mutex>& lock, int millis, Pred done) {
    // A stop ends the wait early and gives false just as a time-out does, so callers look at
    // stopping_ to tell the two apart. The lock is held again on return.
    changed_.wait_for(lock, std::chrono::milliseconds(millis), [&] { return stopping_ || done(); });
    return !stopping_ && done();
}

// Runs on the read thread or the worker, without mutex_.
void GsmChannel::carryOut(const std::vector<GsmAction>& actions) {
    // Writes and pauses happen here with the dialogue already unlocked, so the other thread can go
    // on with it. Actions run in the order queued; a failed write is reported and the next action
    // still follows.
    const bool debug = gsmDebug();
    for (const GsmAction& a : actions) {
        switch (a.kind) {
            case GsmAction::Kind::Command: {
                std::string bytes = a.bytes;
                if (!a.raw) bytes += "\r\n";
                // Reader and worker may both have commands; the lock keeps their bytes from mixing
                // and keeps recoverLine() from closing the port in mid-write.
                std::lock_guard w(writeMutex_);
                try {
                    port_.write(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                                              bytes.size()));
                } catch (const SerialException& e) {
                    report("GSM: " + a.shown + ": " + e.text());
                }
                break;
            }
            case GsmAction::Kind::Pause: {
                std::unique_lock lock(mutex_);
                // The condition never holds, so the wait lasts the full time unless the channel
                // stops; the remaining actions are then dropped.
                waitUntil(lock, a.millis, [] { return false; });
                if (stopping_) return;
                break;
            }
            case GsmAction::Kind::Line: report(a.shown); break;
            case GsmAction::Kind::Debug:
                if (debug) report(a.shown);
                break;
        }
    }
}

template <class Step>
void GsmChannel::actOnDialogue(Step&& step) {
    std::vector<GsmAction> actions;
    {
        std::lock_guard g(mutex_);
        step();
        actions = dialogue_->takeActions();
        // The modem counts as ready only once what the step asked for is on the line.
        readerActing_ = true;
    }
    carryOut(actions);
    {
        std::lock_guard g(mutex_);
        readerActing_ = false;
    }
    changed_.notify_all();
}

void GsmChannel::readLoop() {
    report(std::string(messageText(9030)));
    std::array<std::uint8_t, 80> buffer{};
    while (!stop_->isSet()) {
        SerialRead r;
        try {
            // A read may bring part of a line or several lines; the dialogue puts the bytes
            // together, so the 80 bytes do not limit a line.
            r = port_.read(buffer, *stop_, std::chrono::milliseconds(500));
        } catch (const SerialException& e) {
            if (!recoverLine(e.text())) break;
            continue;
        }
        if (r.status == SerialRead::Stopped) break;
        if (r.errors) report(format("GSM: Leitungsfehler %s", std::string(lineErrorName(r.errors)).c_str()));
        if (r.status != SerialRead::Data || r.count == 0) continue;
        actOnDialogue([&] { dialogue_->feed(std::span<const std::uint8_t>(buffer.data(), r.count)); });
    }
    if (gsmDebug()) report(std::string(messageText(9041)));
}

bool GsmChannel::recoverLine(const std::string& why) {
    // One report per loss; at least the pause lies between two of them.
    report("GSM: " + why);
    report(formatMessage(7003, std::to_string(comPort_).c_str()));
    {
        // The count of losses rises before the waiters are woken, so sendOne() sees that its SMS
        // is lost and not just late.
        std::lock_guard g(mutex_);
        dialogue_->lineLost();
    }
    changed_.notify_all();  // a sender waiting for the prompt gives its SMS up
    {
        std::lock_guard w(writeMutex_);
        port_.close();
    }
    for (;;) {
        // The pause comes before taking writeMutex_, so a stop cuts it short and the worker's
        // writes are not held up for it.
        if (stop_->waitFor(kReopenPause)) return false;
        std::lock_guard w(writeMutex_);
        try {
            port_.open(path_, kModemLine);
            break;
        } catch (const SerialException&) {
            // still gone; reported once for the whole outage
        }
    }
    report(formatMessage(7008, comPort_, "GSM"));
    actOnDialogue([this] { dialogue_->lineBack(); });
    return true;
}

// Echo off, the SIM state asked, and up to the identify wait for readiness.
void GsmChannel::identify() {
    std::vector<GsmAction> actions;
    {
        std::lock_guard g(mutex_);
        dialogue_->start();
        actions = dialogue_->takeActions();
    }
    carryOut(actions);
    std::unique_lock lock(mutex_);
    if (stopping_) return;
    // A time-out here only gives the line below; the worker goes on, and a modem that gets ready
    // later is still used.
    if (!waitUntil(lock, timing_.identifyWait, [this] { return modemReady(); }) && !stopping_) {
        // Lines go to the gateway with mutex_ released, here and in sendOne().
        lock.unlock();
        report(std::string(messageText(9040)));
    }
}

void GsmChannel::workerLoop() {
    identify();
    for (;;) {
        Sms sms;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return stopping_ || outbox_.has_value(); });
            if (stopping_) return;
            sms = std::move(*outbox_);
            outbox_.reset();
            // Set under the same lock that empties outbox_, so smsUnderWay() never finds the SMS
            // in neither place.
            current_ = sms;
        }
        const bool accepted = sendOne(sms);
        {
            // current_ is cleared and the outcome added under one lock, or serviceStep() could see
            // neither and answer the command as timed out.
            std::lock_guard g(mutex_);
            current_.reset();
            if (stopping_) return;
            ++smsDone_;
            outcomes_.push_back({std::move(sms), accepted});
        }
        changed_.notify_all();
    }
}

bool GsmChannel::sendOne(const Sms& sms) {
    std::vector<GsmAction> actions;
    std::uint64_t restarts = 0, lineLosses = 0;
    {
        // The counts are read before the number goes out; a later difference means this SMS was
        // lost. beginSms() clears readiness under the same lock, so the wait below cannot pass on
        // the old one.
        std::lock_guard g(mutex_);
        restarts = dialogue_->restarts();
        lineLosses = dialogue_->lineLosses();
        dialogue_->beginSms(sms.number);
        actions = dialogue_->takeActions();
    }
    carryOut(actions);

    std::unique_lock lock(mutex_);
    // A restart leaves the modem not ready during its set-up, so the changed count must free the
    // wait on its own.
    auto freed = [&] { return modemReady() || dialogue_->restarts() != restarts; };
    if (!waitUntil(lock, timing_.smsStepWait, freed)) {
        if (stopping_) return false;
        ++stepTimeouts_;
        lock.unlock();
        if (gsmDebug()) report("GSM Nummer wählen: TimeOut");
        report("GSM: keine Eingabeaufforderung des Modems; SMS nicht gesendet.");
        return false;
    }
    // Refused number, a restart of the modem or a lost line: the text would land in command mode.
    if (!dialogue_->promptSeen() || dialogue_->restarts() != restarts) {
        ++smsSkipped_;
        // A lost line raises both counts, so it is tested first; the restart text is for a rise in
        // restarts alone.
        const char* why = dialogue_->lineLosses() != lineLosses ? "GSM: Leitung zum Modem unterbrochen; SMS nicht gesendet."
                          : dialogue_->restarts() != restarts    ? "GSM: Modem neu gestartet; SMS nicht gesendet."
                                                                 : "GSM: Modem lehnt die Rufnummer ab; SMS nicht gesendet.";
        lock.unlock();
        report(why);
        return false;
    }
    // Queued under the lock that checked the prompt, so no restart can slip in between the two.
    // sendBody() clears readiness, so the second wait needs a new event from the modem.
    dialogue_->sendBody(sms.telegramHex);
    actions = dialogue_->takeActions();
    lock.unlock();
    carryOut(actions);

    lock.lock();
    if (!waitUntil(lock, timing_.smsStepWait, freed)) {
        if (stopping_) return false;
        ++stepTimeouts_;
        dialogue_->stepTimedOut();
        actions = dialogue_->takeActions();
        lock.unlock();
        carryOut(actions);
        if (gsmDebug()) report("Debug: GSM (SMS) Senden: TimeOut");
        report("GSM: Modem bestätigt die SMS nicht; sie gilt als nicht gesendet.");
        return false;
    }
    if (!dialogue_->accepted() || dialogue_->restarts() != restarts) {
        lock.unlock();
        report("GSM: Modem lehnt die SMS ab.");
        return false;
    }
    ++smsAccepted_;
    return true;
}

bool GsmChannel::smsUnderWay(int index) const {
    if ((outbox_ && outbox_->index == index) || (current_ && current_->index == index)) return true;
    // An SMS finished after serviceStep() fetched its batch still counts as under way, so the
    // time-out loop does not answer its command ahead of the outcome.
    for (const Outcome& o : outcomes_)
        if (o.sms.index == index) return true;
    return false;
}

void GsmChannel::finish(int index, bool accepted) {
    QuelnetComm& gw = *gateway_;
    CDoorInfo& d = gw.device(index);
    // With lfnr 0 no row is answered; the device state below is cleared all the same.
    if (d.lfnr != 0) {
        if (accepted) {
            auto answer = d.makePendingAckReply();
            answer->setDataText(kGsmAcceptedData);
            gw.db().answerDeviceQueue(d, *answer);
        } else {
            // The one NACK text of every channel's unsent command, in the row's own table.
            const std::string lfnr = std::to_string(d.lfnr);
            if (d.isEqor()) gw.db().answerEqorSend(kGsmNack, lfnr);
            else if (d.isWum()) gw.db().answerWumSend(kGsmNack, lfnr);
            else gw.db().answerSend(kGsmNack, lfnr);
        }
    }
    d.waiting = d.sendPending = false;
    d.lastSendTime = Clock::seconds();
    if (DriverParams* p = gw.paramsOfKind(kChannelGsm)) p->packetCountDown();
}

void GsmChannel::serviceStep() {
    if (!gateway_) return;
    QuelnetComm& gw = *gateway_;
    std::vector<Outcome> done;
    bool initialized = false;
    {
        std::lock_guard g(mutex_);
        if (!dialogue_) return;
        initialized = dialogue_->initialized();
        done.swap(outcomes_);
    }
    // Written on the change to initialized; while it stays so, further steps write nothing, and a
    // step that sees it lost arms the stamp again.
    if (initialized && !readyStamped_) gw.db().writeTc65Ready();
    readyStamped_ = initialized;

    GatewayLock lock(gw.ackMutex());
    if (!lock.owns()) {
        std::printf("gsmStep()--ACK_MUTEX_WAIT_TIMEOUT\n");
        std::lock_guard g(mutex_);
        // Back at the front, ahead of outcomes added meanwhile, for the next step to try in the
        // old order.
        outcomes_.insert(outcomes_.begin(), done.begin(), done.end());
        return;
    }
    for (const Outcome& o : done) {
        if (o.sms.index < 0 || o.sms.index >= gw.deviceCount()) continue;
        CDoorInfo& d = gw.device(o.sms.index);
        // Only the command the SMS carried: the device may have been given another meanwhile.
        if (d.channelKind != kChannelGsm || !d.waiting || d.sendPending || d.lfnr != o.sms.lfnr || !d.pending ||
            d.pending->hexText() != o.sms.pendingHex)
            continue;
        if (!o.accepted && d.lfnr != 0)
            gw.AddText(format("GSM: SMS an Tür %05d nicht gesendet; LFNr=%d mit NACK beantwortet.", d.addressNumber() + 1,
                              d.lfnr));
        finish(o.sms.index, o.accepted);
    }
    // Commands without an SMS under way are ended by time here. With a lastSendTime of 100 and an
    // answerTimeout of 10, one is left alone at 109 and answered at 110, and also at 95 when the
    // clock was set back.
    const std::int64_t now = Clock::seconds();
    for (int i = 0; i < gw.deviceCount(); ++i) {
        CDoorInfo& d = gw.device(i);
        if (d.channelKind != kChannelGsm || !d.waiting) continue;
        bool underWay = false, outboxTaken = false;
        {
            std::lock_guard g(mutex_);
            underWay = smsUnderWay(i);
            outboxTaken = outbox_.has_value() || current_.has_value();
        }
        if (underWay) continue;
        // Another device's SMS has the modem: this command's time begins with its turn.
        if (outboxTaken) {
            d.lastSendTime = now;
            continue;
        }
        // A clock that reads earlier than the send time counts as elapsed.
        if (now - d.lastSendTime < d.answerTimeout && now >= d.lastSendTime) continue;
        if (d.lfnr != 0)
            gw.AddText(format("GSM: Modem nicht bereit; Befehl an Tür %05d nicht gesendet, LFNr=%d mit NACK beantwortet.",
                              d.addressNumber() + 1, d.lfnr));
        finish(i, false);
    }
}

bool GsmChannel::send(int index, const CTelegram& given) {
    QuelnetComm& gw = *gateway_;
    CDoorInfo& d = gw.device(index);
    if (d.channelKind != kChannelGsm) return false;
    {
        // Tested before the local handling too, so a settings command or a disconnect also waits
        // for the modem. Only send() fills outbox_, so a slot found empty here is still empty at
        // the hand-over as long as calls do not overlap.
        std::lock_guard g(mutex_);
        if (!dialogue_ || stopping_ || !dialogue_->initialized() || !modemReady() || outbox_ || current_)
            return false;
    }
    if (!given.hasType()) {
        gw.AddText(format("Error:Telegram lenght failure len= %d", given.size()));
        d.sendPending = false;
        return true;
    }
    const CTelegram* toSend = &given;
    std::unique_ptr<CTelegram> built;
    if (given.isType('Z')) {
        if (given.isDataZero()) {
            gw.disconnectDevice(index);
            return true;
        }
        // A connect goes to the device as its information request; the
        // pending 'Z' stays, as on the LAN, so an answer is matched to it.
        built = d.makeTelegram(0x43, uidText(d.isEqor(), d.uidCpu, d.addressText()));
        toSend = built.get();
    } else if (given.isTypeVWithGKZero()) {
        // Applied here, once: the device is not left send-pending.
        gw.applyLocalSettings(given, index);
        d.sendPending = false;
        return true;
    }
    // A number taken from a connect telegram is written as decimal pairs with blanks.
    std::string number;
    // "49 12 34" becomes "491234", the form validGsmNumber() takes.
    for (char c : d.channelAddress)
        if (c != ' ') number += c;
    if (!validGsmNumber(number)) {
        gw.AddText(format("GSM: Rufnummer \"%s\" von Tür %05d ist ungültig; keine SMS gesendet.",
                          printable(d.channelAddress).c_str(), d.addressNumber() + 1));
        {
            std::lock_guard g(mutex_);
            ++numbersRefused_;
        }
        finish(index, false);
        return true;
    }
    // The command keeps its send-pending mark; a waiting one ends in serviceStep()'s time-out.
    if (!codeValid_) return false;
    {
        std::lock_guard g(mutex_);
        // pendingHex may differ from the text sent: a connect travels as the built request while
        // the pending 'Z' stays. serviceStep() compares it and lfnr with the device's present
        // command, so a late outcome does not end a different one.
        outbox_ = Sms{number, toSend->hexText(), index, d.lfnr, d.pending ? d.pending->hexText() : std::string()};
    }
    changed_.notify_all();
    d.sendPending = false;
    return true;
}

}  // namespace quelnet
