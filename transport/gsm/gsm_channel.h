#pragma once
// The GSM channel: devices reached by SMS through a GSM modem on a serial
// port (115200 8N1, no flow control). A read thread feeds the modem's bytes
// to the AT dialogue (GsmDialogue) and carries out what it asks for, and
// reopens the port when the line goes away; a worker sends one SMS at a
// time from a single outbox. The dispatch only puts an SMS into the outbox,
// so it never waits for the modem; while the modem is not ready or the
// outbox is taken the device stays send-pending.
//
// SMS go one way: nothing comes back to wait for. A command ends with the
// modem's outcome, which the send thread's GSM step (serviceStep) writes
// into the command's row: accepted ("+CMGS:") gives kGsmAcceptedData in the
// acknowledgement form of the command, refused, unprompted or unconfirmed
// the NACK kGsmNack. Nothing is repeated, no device is marked offline. A
// command that cannot be handed to the modem (not ready) gets the NACK at
// its time-out; while another device's SMS has the outbox its time waits.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gateway/channel.h"
#include "platform/event_fd.h"
#include "platform/serial_port.h"
#include "transport/gsm/gsm_dialogue.h"

namespace quelnet {

// The answer of a command whose SMS did not go out or was not confirmed.
inline constexpr const char* kGsmNack = " 00 00 00 4E 01 01 00";
// The data of the answer of a command whose SMS the modem accepted: "SMS".
inline constexpr const char* kGsmAcceptedData = " 53 4D 53";

class GsmChannel : public Channel {
public:
    explicit GsmChannel(GsmTiming timing = {});
    ~GsmChannel() override;

    bool open(QuelnetComm& gateway) override;
    void close() override;
    // `sendGSM`: hands device `index`'s telegram to the worker (or answers it
    // locally). False while the modem is not ready or an SMS is under way.
    bool send(int index, const CTelegram& telegram) override;
    // Nothing comes back by SMS: there is nothing to acknowledge.
    bool acknowledge(int, const CTelegram&) override { return false; }
    // The send thread's GSM step: the modem's outcomes into their rows, the
    // time-out of commands the modem could not take, and the `TC65` stamp
    // of the `communication` row once the modem is ready. Takes the ACK mutex.
    void serviceStep() override;

    // State for tests and the gateway's lines.
    bool initialized() const;
    bool ready() const;
    std::uint64_t smsDone() const;       // SMS the worker has finished (accepted, refused or timed out)
    std::uint64_t smsAccepted() const;   // of those, accepted by the modem
    std::uint64_t smsSkipped() const;    // text not sent: number refused or modem restarted
    std::uint64_t stepTimeouts() const;  // prompt or acceptance not in time
    std::uint64_t numbersRefused() const;  // invalid telephone numbers, nothing written

private:
    struct Sms {
        std::string number;
        std::string telegramHex;
        // The command it carries: device, row and pending telegram when handed over.
        int index = -1;
        int lfnr = 0;
        std::string pendingHex;
    };
    struct Outcome {
        Sms sms;
        bool accepted = false;
    };

    void readLoop();
    // The line is gone: reported, the dialogue told, the port reopened every
    // two seconds and the modem set up again. False when stopped meanwhile.
    bool recoverLine(const std::string& why);
    // On the read thread: `step` (under mutex_) gives the dialogue what came
    // or happened, and the actions it asks for are carried out.
    template <class Step>
    void actOnDialogue(Step&& step);
    void workerLoop();
    void identify();
    // True when the modem accepted the SMS; false when it did not go out or
    // was not confirmed, or the channel is closing.
    bool sendOne(const Sms& sms);
    // Device `index` has an SMS in the outbox, with the worker or with an outcome not yet written (under mutex_).
    bool smsUnderWay(int index) const;
    // Ends device `index`'s command with the modem's outcome (send thread, ACK mutex held).
    void finish(int index, bool accepted);
    // Waits until `done` holds (under mutex_), the stop signal or `millis`; true when `done` held.
    template <class Pred>
    bool waitUntil(std::unique_lock<std::mutex>& lock, int millis, Pred done);
    void carryOut(const std::vector<GsmAction>& actions);
    void report(const std::string& line);
    // Ready for the next step of an SMS: the dialogue says so and the read
    // thread has carried out everything the modem's lines asked for (under mutex_).
    bool modemReady() const;

    GsmTiming timing_;
    QuelnetComm* gateway_ = nullptr;
    SerialPort port_;  // read by the read thread; opened, closed and written under writeMutex_
    std::string path_;
    std::unique_ptr<EventFd> stop_;
    int comPort_ = 0;
    bool portOpened_ = false;
    bool codeValid_ = false;

    mutable std::mutex mutex_;  // guards everything below
    std::condition_variable changed_;
    bool stopping_ = false;
    std::unique_ptr<GsmDialogue> dialogue_;
    std::optional<Sms> outbox_;
    std::optional<Sms> current_;  // the SMS the worker has taken and not finished
    std::vector<Outcome> outcomes_;  // finished SMS whose rows the GSM step has not answered yet
    bool readerActing_ = false;  // the read thread is carrying out the dialogue's actions
    std::uint64_t smsDone_ = 0;
    std::uint64_t smsAccepted_ = 0;
    std::uint64_t smsSkipped_ = 0;
    std::uint64_t stepTimeouts_ = 0;
    std::uint64_t numbersRefused_ = 0;
    bool readyStamped_ = false;  // send thread: `TC65` written for the modem's present readiness

    std::mutex writeMutex_;  // one command on the line at a time
    std::thread reader_;
    std::thread worker_;
};

}  // namespace quelnet
