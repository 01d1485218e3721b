#pragma once
// Every report line of the gateway goes through here: a time-stamped line on
// the console, in the ring log and, while the database is usable, in the
// monitor table (through the sink the database layer installs).
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quelnet {

class LogFile;

class TextOutput {
public:
    // Receives prefix and text of each line meant for the monitor table.
    using MonitorSink = std::function<void(std::string_view prefix, std::string_view text)>;

    explicit TextOutput(LogFile& log, std::FILE* console = stdout);

    void addText(std::string_view text);
    void addText(int messageNumber);
    // Prefix is the caller's (a time stamp or a monitor prefix). `colour`
    // (console text attribute: 2 green, 7 grey, 10 bright green) colours the
    // console line when the console is a terminal; 0 leaves it plain.
    void writeLine(std::string_view prefix, std::string_view text, int colour = 0);
    // Console and log file only.
    void addTextNoDb(std::string_view text);

    void setMonitorSink(MonitorSink sink);
    // The output lock: whoever writes monitor lines outside the sink takes it
    // first, so that they keep the order of the output.
    std::unique_lock<std::recursive_mutex> lock() { return std::unique_lock(outputLock_); }
    void setConsole(std::FILE* console);
    // Lines are written as given: secrets are masked where they are put into
    // a line (connection strings, statement texts, parameter dumps), never by
    // searching the finished line, which would alter telegram text that
    // happens to contain a short secret.

private:
    void emit(std::string_view prefix, std::string_view text, bool toMonitor, int colour = 0);

    LogFile& log_;
    std::FILE* console_;
    bool consoleIsTerminal_ = false;
    std::recursive_mutex outputLock_;
    MonitorSink monitor_;
};

// The gateway's one text output.
TextOutput& textOut();

inline void AddText(std::string_view text) { textOut().addText(text); }
inline void AddText(int messageNumber) { textOut().addText(messageNumber); }
inline void AddTextNoDb(std::string_view text) { textOut().addTextNoDb(text); }

}  // namespace quelnet
