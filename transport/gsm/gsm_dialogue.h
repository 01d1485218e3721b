#pragma once
// The AT dialogue with the GSM modem as a pure state machine: bytes from the
// modem go in, actions come out (commands to write, pauses, report lines).
// It knows nothing of ports or threads: the GSM channel feeds it from its
// read thread and carries the actions out; tests and the fuzzer drive it
// directly.
//
// Secrets (PIN, PUK, access code) appear only in the bytes of the commands
// and the SMS body; every text meant for a person (report lines, the shown
// form of a command, received lines echoed in debug lines) has them masked.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quelnet {

struct GsmSecrets {
    std::string pin;
    std::string puk;
    std::string accessCode;  // six decimal digits at the end of every SMS
};

// Pauses of the dialogue in milliseconds; tests shorten them.
struct GsmTiming {
    int echoPause = 200;         // after ATE0
    int identifyPause = 500;     // between echo off and AT+CPIN? at start
    int restartPause = 100;      // after echo off on a modem restart
    int textModePause = 2000;    // before and after AT+CMGF=1 once the PIN is through
    int identifyWait = 20000;    // for the modem's readiness at start
    int smsStepWait = 200000;    // for the prompt, and for the acceptance of an SMS
};

struct GsmAction {
    enum class Kind {
        Command,  // write `bytes` (+ CR LF unless `raw`); reports show `shown`
        Pause,    // wait `millis`, watching the stop signal
        Line,     // a report line (console, log, monitor)
        Debug,    // a report line only when GSM debugging is on
    };
    Kind kind = Kind::Line;
    std::string bytes;
    std::string shown;
    int millis = 0;
    bool raw = false;
};

// A telephone number that may go into an AT command: an optional plus sign
// and 3 to 20 digits, nothing else.
bool validGsmNumber(std::string_view number);
// Six decimal digits.
bool validGsmAccessCode(std::string_view code);

class GsmDialogue {
public:
    // Longest modem line kept; the rest of a longer line is dropped.
    static constexpr std::size_t kMaxLine = 512;
    // Commands whose final result is still awaited (oldest dropped beyond this).
    static constexpr std::size_t kMaxOutstanding = 16;

    GsmDialogue(GsmSecrets secrets, GsmTiming timing = {});

    // Echo off and the question for the SIM state, as at start-up.
    void start();
    // Bytes read from the modem.
    void feed(std::span<const std::uint8_t> bytes);
    void feed(std::string_view text);

    // The actions produced since the last call, in order.
    std::vector<GsmAction> takeActions();

    // ---- the sender's side of an SMS ----
    // Dials `number` (valid, see validGsmNumber): the AT+CMGS command is queued
    // as an action; ready is cleared until the prompt, an ERROR or a restart.
    void beginSms(std::string_view number);
    // Whether the prompt for the text came since beginSms.
    bool promptSeen() const { return promptSeen_; }
    // Whether the modem confirmed the SMS ("+CMGS:") since beginSms.
    bool accepted() const { return accepted_; }
    // The body for the hex text of a telegram (blanks are dropped): queued as
    // a raw command with the access code and Ctrl-Z; ready is cleared.
    void sendBody(std::string_view telegramHex);
    // The modem did not answer a step in time: ready again.
    void stepTimedOut();

    // ---- the line to the modem ----
    // The line went away: what was under way is lost (a sender notices it as
    // a restart), half a line is dropped, nothing is set up until lineBack().
    void lineLost();
    // The line is back: the modem is set up again, as after a restart.
    void lineBack();

    bool initialized() const { return initialized_; }
    bool ready() const { return ready_; }
    // Modem restarts seen ("^SYSSTART"); a sender notices one that happened mid-SMS.
    std::uint64_t restarts() const { return restarts_; }
    // Of those, losses of the line (lineLost).
    std::uint64_t lineLosses() const { return lineLosses_; }
    // Once the SIM refused a PIN or PUK, none is sent again.
    bool unlockRefused() const { return unlockRefused_; }
    const std::string& lastCommand() const { return lastCommand_; }
    std::size_t bufferedChars() const { return line_.size(); }
    std::size_t outstandingCommands() const { return outstanding_.size(); }
    std::uint64_t overlongLines() const { return overlongLines_; }

    // `text` with every secret replaced by asterisks.
    std::string masked(std::string_view text) const;

private:
    void byte(char c);
    void handleLine(const std::string& line);
    void resultOf(const std::string& line);
    void command(const std::string& text, std::string shown = {});
    void pause(int millis);
    void line(std::string text);
    void debug(std::string text);
    void setInitialized(bool on);
    void setReady(bool on);
    void unlock(const std::string& secret, bool puk);
    void setUpAgain();

    GsmSecrets secrets_;
    GsmTiming timing_;
    std::vector<GsmAction> actions_;
    std::string line_;
    bool skipping_ = false;  // inside an overlong line
    std::string lastCommand_;
    // Commands sent whose final result (OK or ERROR) has not come yet, oldest first.
    std::deque<std::string> outstanding_;
    bool initialized_ = false;
    bool ready_ = false;
    bool promptSeen_ = false;
    bool accepted_ = false;
    bool unlockRefused_ = false;
    bool pukSent_ = false;
    std::uint64_t restarts_ = 0;
    std::uint64_t lineLosses_ = 0;
    std::uint64_t overlongLines_ = 0;
};

}  // namespace quelnet
