#pragma once
// A GSM modem on a pseudo-terminal, for the tests and the demo: it answers
// AT commands as the modem does in text mode ("+CPIN: SIM PIN" then "OK",
// one "OK" per command, the "> " prompt without line end for an SMS text,
// "+CMGS: <n>" once the text ends with Ctrl-Z), records every line it
// receives, and misbehaves on demand (silence, a restart "^SYSSTART", a held
// prompt, a refused number or text). The gateway opens the slave side by its path.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quelnet::sim {

struct ModemOptions {
    std::string pin = "1234";
    std::string puk = "87654321";
    // SIM state at start: "SIM PIN", "SIM PUK" or "READY".
    std::string simState = "SIM PIN";
    int firstMessageReference = 12;
    bool silent = false;
};

class ModemSim {
public:
    explicit ModemSim(ModemOptions options = {});
    ~ModemSim();
    ModemSim(const ModemSim&) = delete;
    ModemSim& operator=(const ModemSim&) = delete;

    // False when no pseudo-terminal could be had (error() says why).
    bool ok() const { return master_ >= 0; }
    const std::string& error() const { return error_; }
    // The path the gateway opens (e.g. /dev/pts/7).
    const std::string& slavePath() const { return slavePath_; }

    // Every line received (without its line end); an SMS text is one entry
    // ending in its Ctrl-Z.
    std::vector<std::string> lines() const;
    std::size_t lineCount() const;
    // Every byte received, as received.
    std::string received() const;
    // Waits until a line equal to `line` was received at index `from` or
    // later; its index, or -1 after `timeout`.
    int waitForLine(const std::string& line, std::chrono::milliseconds timeout, std::size_t from = 0) const;
    // Waits until at least `n` lines were received.
    bool waitForCount(std::size_t n, std::chrono::milliseconds timeout) const;

    // Says "^SYSSTART" as after a power cycle; the SIM asks for its PIN again.
    void sysstart();
    // While silent the modem records but answers nothing.
    void setSilent(bool on);
    // While held, the prompt for an SMS text is not sent (released when cleared).
    void holdPrompt(bool on);
    // While set, AT+CMGS is answered with ERROR.
    void refuseNumbers(bool on);
    // While set, an SMS text is answered with ERROR instead of "+CMGS:".
    void refuseTexts(bool on);
    // Called with every byte string received and sent (for the tool's hex lines).
    void setTrace(std::function<void(bool received, const std::string& bytes)> trace);

private:
    void run();
    void onByte(char c);
    void handleLine(const std::string& line);
    void say(const std::string& text);
    void sayLocked(const std::string& text);

    ModemOptions options_;
    std::string error_;
    std::string slavePath_;
    int master_ = -1;
    int slaveKeep_ = -1;  // keeps the line settings while the gateway has the port closed
    int wake_[2] = {-1, -1};

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> lines_;
    std::string received_;
    std::string line_;
    bool textMode_ = false;
    bool promptOwed_ = false;
    bool held_ = false;
    bool refuse_ = false;
    bool refuseTexts_ = false;
    std::string simState_;
    int reference_ = 0;
    std::function<void(bool, const std::string&)> trace_;
    std::mutex writeMutex_;
    std::thread thread_;
};

}  // namespace quelnet::sim
