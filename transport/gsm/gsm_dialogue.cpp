/*
 * Turns the modem's bytes into the next AT commands and into the state an SMS sender waits for.
 * Nothing is written here: commands, pauses and log lines are queued in actions_, and the caller
 * fetches them with takeActions() and carries them out in order. start() asks for the SIM state;
 * from there handleLine() moves the set-up on, choosing by lastCommand_, until the modem is ready.
 * For an SMS, beginSms() queues the number, byte() notices the prompt, sendBody() queues the text,
 * and a "+CMGS:" line marks it accepted. No lock is taken here, so calls must not overlap.
 */
#include "transport/gsm/gsm_dialogue.h"

#include <utility>

#include "base/messages.h"

namespace quelnet {
namespace {

// masked() goes on five characters after a match, the length of this text; change both together.
constexpr const char* kMask = "*****";
constexpr const char* kStorage = "AT+CPMS=\"SM\",\"ME\",\"MT\"";

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool allDigits(std::string_view s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// A line that ends a command: its final result.
bool finalResult(std::string_view line) { return line == "OK" || contains(line, "ERROR"); }

}  // namespace

bool validGsmNumber(std::string_view number) {
    // One leading '+' is allowed and not counted: "+49123" has five digits and passes, "+12" has
    // two and fails.
    if (!number.empty() && number.front() == '+') number.remove_prefix(1);
    return number.size() >= 3 && number.size() <= 20 && allDigits(number);
}

bool validGsmAccessCode(std::string_view code) { return code.size() == 6 && allDigits(code); }

GsmDialogue::GsmDialogue(GsmSecrets secrets, GsmTiming timing) : secrets_(std::move(secrets)), timing_(timing) {}

std::string GsmDialogue::masked(std::string_view text) const {
    std::string out(text);
    for (const std::string* secret : {&secrets_.pin, &secrets_.puk, &secrets_.accessCode}) {
        // find() matches an empty text at every position, so a secret that is not set must be
        // skipped.
        if (secret->empty()) continue;
        for (std::size_t at = out.find(*secret); at != std::string::npos; at = out.find(*secret, at + 5))
            out.replace(at, secret->size(), kMask);
    }
    return out;
}

std::vector<GsmAction> GsmDialogue::takeActions() { return std::exchange(actions_, {}); }

void GsmDialogue::command(const std::string& text, std::string shown) {
    GsmAction a;
    a.kind = GsmAction::Kind::Command;
    a.bytes = text;
    a.shown = shown.empty() ? masked(text) : std::move(shown);
    actions_.push_back(std::move(a));
    lastCommand_ = text;
    // Kept in sending order for resultOf(); past kMaxOutstanding the oldest unanswered one is
    // given up.
    outstanding_.push_back(text);
    if (outstanding_.size() > kMaxOutstanding) outstanding_.pop_front();
}

void GsmDialogue::pause(int millis) {
    GsmAction a;
    a.kind = GsmAction::Kind::Pause;
    a.millis = millis;
    actions_.push_back(std::move(a));
}

void GsmDialogue::line(std::string text) {
    GsmAction a;
    a.kind = GsmAction::Kind::Line;
    a.shown = masked(text);
    actions_.push_back(std::move(a));
}

void GsmDialogue::debug(std::string text) {
    GsmAction a;
    a.kind = GsmAction::Kind::Debug;
    a.shown = masked(text);
    actions_.push_back(std::move(a));
}

void GsmDialogue::setInitialized(bool on) {
    initialized_ = on;
    debug(format("Debug: GSM m_GsmInitialized =%d", on ? 1 : 0));
}

void GsmDialogue::setReady(bool on) {
    ready_ = on;
    debug(format("Debug: GSM m_Ready2Sms =%d", on ? 1 : 0));
}

void GsmDialogue::start() {
    line(formatMessage(9038, 0));
    command("ATE0");
    pause(timing_.echoPause);
    pause(timing_.identifyPause);
    command("AT+CPIN?");
    line(std::string(messageText(9037)));
}

void GsmDialogue::feed(std::string_view text) {
    for (char c : text) byte(c);
}

void GsmDialogue::feed(std::span<const std::uint8_t> bytes) {
    for (std::uint8_t b : bytes) byte(static_cast<char>(b));
}

void GsmDialogue::byte(char c) {
    if (c == '\r' || c == '\n') {
        if (skipping_) {
            skipping_ = false;
            return;
        }
        // With "OK\r\n" the line is handled at '\r', and the '\n' finds nothing left.
        if (line_.empty()) return;
        const std::string done = std::exchange(line_, {});
        handleLine(done);
        return;
    }
    if (skipping_) return;
    // The modem's prompt for the text ("> ", no line end) frees the sender
    // with the byte after it.
    if (contains(lastCommand_, "AT+CMGS=") && contains(line_, ">")) {
        // For "> " the '>' waits in line_ and the blank brings it here; the blank then starts a
        // new line_.
        debug("GSM Debug Empfange: " + line_);
        line_.clear();
        promptSeen_ = true;
        setReady(true);
    }
    if (line_.size() >= kMaxLine) {
        // Nothing a modem says is this long: the line is dropped whole.
        ++overlongLines_;
        line_.clear();
        skipping_ = true;
        debug(format("GSM Debug: Zeile laenger als %d Zeichen verworfen", static_cast<int>(kMaxLine)));
        return;
    }
    line_ += c;
}

void GsmDialogue::resultOf(const std::string& text) {
    // Results are matched by age, as lastCommand_ may have moved on. After "+CPIN: SIM PIN" the
    // PIN is queued, and the OK that ends the query makes handleLine() queue AT+CMGF=1. An ERROR
    // for the PIN then finds AT+CPIN= at the front of outstanding_, though lastCommand_ is
    // AT+CMGF=1.
    if (!finalResult(text) || outstanding_.empty()) return;
    const std::string answered = std::move(outstanding_.front());
    outstanding_.pop_front();
    // A refused PIN or PUK is never tried again: the SIM counts the attempts.
    if (contains(text, "ERROR") && contains(answered, "AT+CPIN=") && !unlockRefused_) {
        unlockRefused_ = true;
        line("GSM: PIN/PUK abgelehnt; bis zum Neustart des Gateways wird keine PIN oder PUK mehr gesendet.");
    }
}

void GsmDialogue::unlock(const std::string& secret, bool puk) {
    const char* what = puk ? "PUK" : "PIN";
    // unlockRefused_ and pukSent_ outlast restarts and lost lines, as neither setUpAgain() nor
    // lineLost() clears them, so a restart does not open the way for another try.
    if (unlockRefused_) {
        line(format("GSM: SIM verlangt die %s; nach einer Ablehnung wird keine mehr gesendet.", what));
        return;
    }
    if (secret.empty()) {
        line(format("GSM: SIM verlangt die %s; Gsm%s ist nicht eingestellt.", what, puk ? "Puk" : "Pin"));
        return;
    }
    if (puk) {
        if (pukSent_) {
            line("GSM: SIM verlangt die PUK erneut; sie wird nur einmal gesendet.");
            return;
        }
        pukSent_ = true;
    }
    command("AT+CPIN=" + secret, std::string("AT+CPIN=") + kMask);
    line(std::string("AT+CPIN=") + kMask + (puk ? " (PUK)" : " (PIN)"));
}

void GsmDialogue::setUpAgain() {
    // Commands from before the restart get no answer any more; left in the queue they would be
    // matched with the answers to the new ones.
    outstanding_.clear();
    setInitialized(false);
    if (ready_) setReady(false);
    line(formatMessage(9038, 0));
    command("ATE0");
    pause(timing_.echoPause);
    pause(timing_.restartPause);
    command("AT+CPIN?");
    line(std::string(messageText(9037)));
}

void GsmDialogue::lineLost() {
    // Counted as a restart as well, so that sendOne()'s wait ends on one count for both cases.
    ++restarts_;
    ++lineLosses_;
    outstanding_.clear();
    line_.clear();
    skipping_ = false;
    promptSeen_ = false;
    setInitialized(false);
    if (ready_) setReady(false);
}

void GsmDialogue::lineBack() { setUpAgain(); }

void GsmDialogue::handleLine(const std::string& text) {
    debug("GSM Debug Empfange: " + text);
    resultOf(text);
    if (contains(text, "^SYSSTART")) {
        // The modem restarted: set it up again; an SMS under way is lost.
        ++restarts_;
        setUpAgain();
        return;
    }
    if (contains(text, "+CPIN: ") && contains(text, "SIM PIN")) {
        unlock(secrets_.pin, false);
        return;
    }
    if (contains(text, "+CPIN: ") && contains(text, "SIM PUK")) {
        unlock(secrets_.puk, true);
        return;
    }
    if (contains(text, "+CPIN: ") && contains(text, "READY")) {
        // A marker, not a command: the OK that closes the query then takes the READY branch below.
        lastCommand_ = "READY";
        return;
    }
    // sendBody() leaves lastCommand_ at AT+CMGS=, so this also frees the sender when the text is
    // refused; promptSeen_ and accepted_ stay as they were and show which step failed.
    if (contains(text, "ERROR")) {
        // The modem refused the number: the sender must not type the text
        // into command mode.
        if (contains(lastCommand_, "AT+CMGS=")) setReady(true);
        return;
    }
    if (contains(text, "OK")) {
        if (lastCommand_ == "READY") {
            // The SIM was unlocked already (modem kept its power): text mode
            // and storage are set all the same.
            line(std::string(messageText(9044)) + " READY");
            command("AT+CMGF=1");
            return;
        }
        if (contains(lastCommand_, "AT+CPIN=")) {
            line(std::string(messageText(9044)) + " OK");
            pause(timing_.textModePause);
            command("AT+CMGF=1");
            pause(timing_.textModePause);
            line(std::string(messageText(9033)));
            return;
        }
        if (contains(lastCommand_, "AT+CMGF=1")) {
            command("AT^SSMSS=1");
            line(std::string(messageText(9036)));
            return;
        }
        if (contains(lastCommand_, "AT^SSMSS=1")) {
            command(kStorage);
            line(std::string(messageText(9032)));
            return;
        }
        if (contains(lastCommand_, "AT+CPMS=")) {
            setInitialized(true);
            setReady(true);
        }
        return;
    }
    if (contains(text, "+CMGS:")) {
        accepted_ = true;
        setReady(true);
    }
}

void GsmDialogue::beginSms(std::string_view number) {
    // "+49123" and "49123" both give AT+CMGS="+49123",145.
    if (!number.empty() && number.front() == '+') number.remove_prefix(1);
    const std::string cmd = "AT+CMGS=\"+" + std::string(number) + "\",145";
    promptSeen_ = false;
    accepted_ = false;
    command(cmd);
    setReady(false);
    debug("GSM Debug Sende: " + cmd + "<CR>");
}

void GsmDialogue::sendBody(std::string_view telegramHex) {
    std::string hex;
    for (char c : telegramHex)
        if (c != ' ') hex += c;
    // Not queued through command(): the text gets no line end, closes with Ctrl-Z, and belongs to
    // the AT+CMGS= still waiting for its result, so it must not enter outstanding_ as a command of
    // its own.
    GsmAction a;
    a.kind = GsmAction::Kind::Command;
    a.raw = true;
    a.bytes = hex + secrets_.accessCode + '\x1A';
    a.shown = masked(hex) + std::string(secrets_.accessCode.size(), '*') + "<CTRLZ>";
    const std::string shown = a.shown;
    actions_.push_back(std::move(a));
    setReady(false);
    debug("GSM Debug Sende: " + shown);
}

// Ready is set without an answer; accepted_ stays false, so the SMS does not count as sent.
void GsmDialogue::stepTimedOut() { setReady(true); }

}  // namespace quelnet
