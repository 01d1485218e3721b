/*
 * Locks in two stages: local_ between the threads, then flock on the lock file between processes.
 * depth_ counts nested locks under local_, so only the outermost lock and unlock touch the file,
 * and each successful tryLockFor() needs its own unlock().
 */
#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <thread>

namespace quelnet {

FileLock::FileLock(std::string path) : path_(std::move(path)) {}

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);
}

void FileLock::setPath(std::string path) {
    std::lock_guard g(pathMutex_);
    path_ = std::move(path);
}

bool FileLock::tryLockFor(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    if (!local_.try_lock_for(timeout)) return false;
    if (++depth_ > 1) return true;  // this thread holds it already
    std::string path;
    {
        std::lock_guard g(pathMutex_);
        path = path_;
    }
    if (path.empty()) return true;  // process-local only
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) return true;  // cannot share across processes; still serialise threads
    auto pause = std::chrono::milliseconds(1);
    // flock has no timeout, so it is tried without blocking, with pauses of 1, 2, 4, 8, 16 and
    // then 32 ms, until the deadline that also covered the wait for local_.
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::close(fd_);
            fd_ = -1;
            // Reset before local_ is released, or the next thread would count as nested and skip
            // the file lock.
            depth_ = 0;
            local_.unlock();
            return false;
        }
        std::this_thread::sleep_for(pause);
        if (pause < std::chrono::milliseconds(20)) pause *= 2;
    }
    return true;
}

void FileLock::unlock() {
    if (--depth_ > 0) {
        local_.unlock();
        return;
    }
    depth_ = 0;
    if (fd_ >= 0) {
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
        fd_ = -1;
    }
    local_.unlock();
}

}  // namespace quelnet
