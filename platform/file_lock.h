#pragma once
// A lock shared by threads of this process and by other processes that use
// the same lock file (flock). Stands in for a named system mutex.
#include <chrono>
#include <mutex>
#include <string>

#include "platform/timed_mutex.h"

namespace quelnet {

class FileLock {
public:
    explicit FileLock(std::string path = {});
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Changes the lock file; takes effect for the next lock.
    void setPath(std::string path);
    // Waits up to `timeout`; false when the lock was not obtained.
    bool tryLockFor(std::chrono::milliseconds timeout);
    void unlock();

private:
    TimedMutex local_;
    std::mutex pathMutex_;
    std::string path_;
    int fd_ = -1;
    int depth_ = 0;  // nesting of the holding thread
};

}  // namespace quelnet
