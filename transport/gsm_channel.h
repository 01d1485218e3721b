#pragma once
// The GSM channel: devices reached by SMS through a GSM modem on a serial
// port (115200 8N1, no flow control). A read thread feeds the modem's bytes
// to the AT dialogue (GsmDialogue) and carries out what it asks for, and
// reopens the port when the line goes away; a worker sends one SMS at a
// time from a single outbox. The dispatch only puts an SMS into the outbox,
// so it never waits for the modem; while the modem is not ready or the
// outbox is taken the device stays send-pending.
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
#include "transport/gsm_dialogue.h"

namespace quelnet {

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
    void sendOne(const Sms& sms);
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
    bool busy_ = false;  // the worker has taken an SMS and not finished it
    bool readerActing_ = false;  // the read thread is carrying out the dialogue's actions
    std::uint64_t smsDone_ = 0;
    std::uint64_t smsAccepted_ = 0;
    std::uint64_t smsSkipped_ = 0;
    std::uint64_t stepTimeouts_ = 0;
    std::uint64_t numbersRefused_ = 0;

    std::mutex writeMutex_;  // one command on the line at a time
    std::thread reader_;
    std::thread worker_;
};

}  // namespace quelnet
