/*
 * Collects log lines in memory and writes them as one batch at a remembered offset. appendLogLine
 * writes at once when the buffer is over its limit; otherwise the first line of a batch sets a
 * time stamp that the flusher thread waits on. Both ways meet in flushLocked, which expects lock_
 * to be held and clears buffer and stamp. Timed flushing needs a call to configure first, because
 * that starts the thread.
 */
#include "base/log_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>

#include "platform/thread_name.h"

namespace quelnet {
namespace {
constexpr auto kLockWait = std::chrono::milliseconds(10000);

bool writeAll(int fd, const std::string& s, off_t at) {
    size_t done = 0;
    while (done < s.size()) {
        // pwrite may write less than asked, so the loop goes on from done; the explicit offset
        // leaves the descriptor's own position unused.
        const ssize_t n = ::pwrite(fd, s.data() + done, s.size() - done, at + static_cast<off_t>(done));
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}
}  // namespace

LogFile& logFile() {
    static LogFile instance;
    return instance;
}

LogFile::~LogFile() {
    if (flusher_.joinable()) {
        flusher_.request_stop();
        flusher_.join();
    }
}

void LogFile::configure(std::string directory, int maxBuffer, std::int64_t maxFileKiB,
                        std::chrono::milliseconds flushAge) {
    if (!lock_.tryLockFor(kLockWait)) return;
    directory_ = std::move(directory);
    maxBuffer_ = maxBuffer;
    maxFileKiB_ = maxFileKiB;
    lock_.unlock();
    // The named lock shared with other gateway processes writing this log.
    lock_.setPath(directory_ + kLogFileName + ".lock");
    {
        std::lock_guard guard(flushMutex_);
        flushAge_ = flushAge;
    }
    // A thread already waiting for the old due time must compute it anew.
    flushWake_.notify_all();
    startFlusher();
}

void LogFile::startFlusher() {
    // call_once lets configure run again without starting a second thread.
    std::call_once(flusherStarted_, [this] {
        flusher_ = std::jthread([this](std::stop_token stop) { runFlusher(stop); });
    });
}

void LogFile::runFlusher(std::stop_token stop) {
    nameThisThread("qn-log-flush");
    std::unique_lock guard(flushMutex_);
    while (!stop.stop_requested()) {
        if (!oldestBuffered_) {
            // The wait also ends on a stop request, so an idle log does not hold up the
            // destructor.
            flushWake_.wait(guard, stop, [this] { return oldestBuffered_.has_value(); });
            continue;
        }
        const auto due = *oldestBuffered_ + flushAge_;
        if (std::chrono::steady_clock::now() < due) {
            // Woken early by a new age or a flush elsewhere: look again.
            flushWake_.wait_until(guard, stop, due,
                                  [this, due] { return !oldestBuffered_ || *oldestBuffered_ + flushAge_ != due; });
            continue;
        }
        // flushLocked takes flushMutex_ itself, so holding it here would deadlock.
        guard.unlock();
        flushLog();  // clears oldestBuffered_
        guard.lock();
    }
}

size_t LogFile::bufferedLines() const {
    if (!lock_.tryLockFor(kLockWait)) return 0;
    const size_t n = buffer_.size();
    lock_.unlock();
    return n;
}

void LogFile::appendLogLine(std::string_view text) {
    if (!lock_.tryLockFor(kLockWait)) {
        // Never touch the buffer or the file without the lock: the line is dropped.
        std::fprintf(stderr, "log lock not obtained within 10000 ms, line dropped\n");
        return;
    }
    try {
        buffer_.emplace_back(text);
        if (static_cast<std::int64_t>(buffer_.size()) - 1 > maxBuffer_ || flushAlways_) {
            flushLocked();
        } else if (buffer_.size() == 1) {
            {
                // Only the first line sets the time, as later ones are younger.
                std::lock_guard guard(flushMutex_);
                oldestBuffered_ = std::chrono::steady_clock::now();
            }
            flushWake_.notify_all();
        }
    } catch (...) {
    }
    lock_.unlock();
}

void LogFile::flushLog() {
    if (!lock_.tryLockFor(kLockWait)) return;
    try {
        flushLocked();
    } catch (...) {
    }
    lock_.unlock();
}

void LogFile::flushLocked() {
    const int fd = ::open(logPath().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        std::string batch;
        for (const auto& line : buffer_) batch += line;
        const auto at = position_.load();
        // After a partial write the position stays, so the next batch starts at the same offset.
        if (writeAll(fd, batch, static_cast<off_t>(at))) position_ = at + batch.size();
        ::close(fd);
    }
    // Tested after the write, so the file can exceed the limit by up to one batch; with 100000 KiB
    // the offset wraps once it passes 102400000.
    if (position_ > static_cast<std::uint64_t>(maxFileKiB_) * 1024u) position_ = 0;
    buffer_.clear();
    std::lock_guard guard(flushMutex_);
    oldestBuffered_.reset();
}

void LogFile::loadLogPosition() {
    std::uint64_t pos = 0;
    if (FILE* f = std::fopen(positionPath().c_str(), "rb")) {
        std::array<unsigned char, 8> b{};
        if (std::fread(b.data(), 1, b.size(), f) == b.size()) {
            // The most significant byte is last in the file: 00 10 followed by zeros reads as
            // 4096. A short or absent file gives 0.
            for (int i = 7; i >= 0; --i) pos = (pos << 8) | b[static_cast<size_t>(i)];
        }
        std::fclose(f);
    }
    position_ = pos;
}

void LogFile::saveLogPosition() {
    FILE* f = std::fopen(positionPath().c_str(), "wb");
    if (!f) {
        position_ = 0;
        return;
    }
    std::array<unsigned char, 8> b{};
    const std::uint64_t pos = position_;
    for (size_t i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(pos >> (8 * i));
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
}

}  // namespace quelnet
