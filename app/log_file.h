#pragma once
// The ring log "quelnet.log": lines are collected in memory and written in
// batches at a saved write position that wraps to 0 beyond the size limit.
// The write position survives restarts in "position.dat" (8 bytes, LE).
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_lock.h"

namespace quelnet {

inline constexpr const char* kLogFileName = "quelnet.log";
inline constexpr const char* kPositionFileName = "position.dat";

class LogFile {
public:
    LogFile() = default;

    // Directory with a trailing "/", lines held before a write, limit in KiB.
    void configure(std::string directory, int maxBuffer, std::int64_t maxFileKiB);

    // Appends text as is (the caller supplies the line end); writes when due.
    void appendLogLine(std::string_view text);
    void flushLog();
    void loadLogPosition();
    void saveLogPosition();

    void setFlushAlways() { flushAlways_ = true; }
    bool flushAlways() const { return flushAlways_; }
    std::uint64_t position() const { return position_; }
    size_t bufferedLines() const;

    std::string logPath() const { return directory_ + kLogFileName; }
    std::string positionPath() const { return directory_ + kPositionFileName; }

private:
    void flushLocked();

    std::string directory_;
    int maxBuffer_ = 10;
    std::int64_t maxFileKiB_ = 100000;
    std::vector<std::string> buffer_;
    std::atomic<std::uint64_t> position_{0};
    std::atomic<bool> flushAlways_{false};
    mutable FileLock lock_;
};

// The gateway's one log file.
LogFile& logFile();
inline void appendLogLine(std::string_view text) { logFile().appendLogLine(text); }

}  // namespace quelnet
