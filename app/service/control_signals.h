#pragma once
// Control requests to a running service arrive as signals. The signal
// handler only writes the signal's number, code and value into a pipe; a
// thread of its own reads them and hands each to the receiver, outside any
// signal context. One instance at a time.
#include <signal.h>

#include <functional>
#include <thread>
#include <vector>

namespace quelnet {

struct ControlSignal {
    int signo;
    int code;   // si_code: SI_QUEUE when sent with a value (sigqueue)
    int value;  // si_value.sival_int
};

class ControlSignals {
public:
    using Receiver = std::function<void(const ControlSignal&)>;

    ControlSignals() = default;
    ~ControlSignals() { stop(); }
    ControlSignals(const ControlSignals&) = delete;
    ControlSignals& operator=(const ControlSignals&) = delete;

    // Installs the handlers and starts the thread; 0, or the errno value of what failed.
    int start(std::vector<int> signals, Receiver receiver);
    // Restores the previous handlers and ends the thread.
    void stop();

private:
    void run();

    std::vector<int> signals_;
    std::vector<struct sigaction> previous_;
    Receiver receiver_;
    std::thread thread_;
};

}  // namespace quelnet
