#pragma once
// The ring log "quelnet.log": lines are collected in memory and written in
// batches at a saved write position that wraps to 0 beyond the size limit.
// The write position survives restarts in "position.dat" (8 bytes, LE).
// A batch is never held longer than the flush age: a background thread writes
// the buffer once its oldest line has waited that long, so a line followed by
// silence still reaches the file.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_lock.h"

namespace quelnet {

inline constexpr const char* kLogFileName = "quelnet.log";
inline constexpr const char* kPositionFileName = "position.dat";

class LogFile {
public:
    static constexpr std::chrono::milliseconds kDefaultFlushAge{1000};

    LogFile() = default;
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Directory with a trailing "/", lines held before a write, limit in KiB,
    // and how long the oldest buffered line may wait before the batch is written.
    void configure(std::string directory, int maxBuffer, std::int64_t maxFileKiB,
                   std::chrono::milliseconds flushAge = kDefaultFlushAge);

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
    void startFlusher();
    void runFlusher(std::stop_token stop);

    std::string directory_;
    int maxBuffer_ = 10;
    std::int64_t maxFileKiB_ = 100000;
    std::vector<std::string> buffer_;
    std::atomic<std::uint64_t> position_{0};
    std::atomic<bool> flushAlways_{false};
    mutable FileLock lock_;

    // Lock order: lock_, then flushMutex_; the flusher never holds flushMutex_
    // while it takes lock_.
    std::mutex flushMutex_;
    std::condition_variable_any flushWake_;
    std::optional<std::chrono::steady_clock::time_point> oldestBuffered_;  // under flushMutex_
    std::chrono::milliseconds flushAge_ = kDefaultFlushAge;                 // under flushMutex_
    std::once_flag flusherStarted_;
    std::jthread flusher_;  // last member: stopped and joined before the others go
};

// The gateway's one log file.
LogFile& logFile();
inline void appendLogLine(std::string_view text) { logFile().appendLogLine(text); }

}  // namespace quelnet
