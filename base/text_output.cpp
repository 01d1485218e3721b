/*
 * Sends each report line to the console, the log and the monitor sink. The public methods differ
 * just in prefix, colour and whether the sink is used; they all end in emit, which does the work
 * under one lock, so the three outputs keep the same order.
 */
#include "base/text_output.h"

#include <unistd.h>

#include "base/log_file.h"
#include "base/messages.h"
#include "base/timestamp.h"

namespace quelnet {

TextOutput& textOut() {
    static TextOutput instance(logFile());
    return instance;
}

namespace {
const char* ansiColour(int attribute) {
    switch (attribute) {
        case 2: return "\033[32m";
        case 7: return "\033[37m";
        case 10: return "\033[92m";
        default: return nullptr;
    }
}
// The null check comes first because fileno() needs a valid stream.
bool isTerminal(std::FILE* f) { return f && ::isatty(::fileno(f)); }
}  // namespace

TextOutput::TextOutput(LogFile& log, std::FILE* console)
    : log_(log), console_(console), consoleIsTerminal_(isTerminal(console)) {}

void TextOutput::addText(std::string_view text) { emit(lineTimeStamp(), text, true); }

void TextOutput::addText(int messageNumber) { addText(messageText(messageNumber)); }

void TextOutput::writeLine(std::string_view prefix, std::string_view text, int colour) {
    emit(prefix, text, true, colour);
}

void TextOutput::addTextNoDb(std::string_view text) { emit(lineTimeStamp(), text, false); }

void TextOutput::setMonitorSink(MonitorSink sink) {
    std::lock_guard g(outputLock_);
    monitor_ = std::move(sink);
}

// The terminal test is repeated for the new stream, so a redirected console gets no colour codes.
// A null stream turns console output off.
void TextOutput::setConsole(std::FILE* console) {
    std::lock_guard g(outputLock_);
    console_ = console;
    consoleIsTerminal_ = isTerminal(console);
}

void TextOutput::emit(std::string_view prefix, std::string_view text, bool toMonitor, int colour) {
    // The mutex is recursive, so a sink that reports a line itself, or a caller already holding
    // lock(), does not block itself.
    std::lock_guard g(outputLock_);
    std::string line;
    line.reserve(prefix.size() + text.size() + 1);
    line.append(prefix).append(text).push_back('\n');
    if (console_) {
        const char* ansi = consoleIsTerminal_ ? ansiColour(colour) : nullptr;
        if (ansi) std::fputs(ansi, console_);
        // In colour the line feed is held back and sent after the reset code, so the colour ends
        // before the next line begins.
        std::fwrite(line.data(), 1, line.size() - (ansi ? 1 : 0), console_);
        if (ansi) std::fputs("\033[0m\n", console_);
        std::fflush(console_);
    }
    log_.appendLogLine(line);
    if (toMonitor && monitor_) monitor_(prefix, text);
}

}  // namespace quelnet
