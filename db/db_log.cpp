/*
 * Sends report lines to the text output or the log file, at once or later, depending on whether
 * the calling thread holds a statement lock. The depth, the monitor-write count and the queue are
 * per thread, so one thread's lock does not delay another's lines.
 */
#include "db/db_log.h"

#include <vector>

#include "base/log_file.h"
#include "base/text_output.h"
#include "base/timestamp.h"

namespace quelnet::dblog {
namespace {

enum class Target { All, NoDb, FileOnly };

struct Pending {
    Target target;
    std::string text;
};

thread_local int t_depth = 0;
thread_local int t_monitorWrites = 0;
thread_local std::vector<Pending> t_pending;

void write(Target target, const std::string& text) {
    switch (target) {
        case Target::All: textOut().addText(text); break;
        case Target::NoDb: textOut().addTextNoDb(text); break;
        case Target::FileOnly: appendLogLine(lineTimeStamp() + text + "\n"); break;
    }
}

void emit(Target target, std::string text) {
    if (t_depth > 0) t_pending.push_back({target, std::move(text)});
    else write(target, text);
}

void flushPending() {
    // Writing a line may itself take a lock and queue new lines. The swap keeps the loop below off
    // the growing queue, and the outer loop picks up what was added.
    while (!t_pending.empty() && t_depth == 0) {
        std::vector<Pending> lines;
        lines.swap(t_pending);
        for (const auto& p : lines) write(p.target, p.text);
    }
}

}  // namespace

void line(std::string text) { emit(Target::All, std::move(text)); }
void lineNoDb(std::string text) { emit(Target::NoDb, std::move(text)); }
void lineFileOnly(std::string text) { emit(Target::FileOnly, std::move(text)); }

int statementDepth() { return t_depth; }
bool monitorAllowed() { return t_depth == 0 && t_monitorWrites == 0; }

MonitorWriteScope::MonitorWriteScope() { ++t_monitorWrites; }
MonitorWriteScope::~MonitorWriteScope() { --t_monitorWrites; }

StatementLock::StatementLock(std::recursive_mutex& mutex) : mutex_(&mutex) {
    mutex_->lock();
    ++t_depth;
}

// The depth stays as it is: the emptied source skips its destructor's work, so the lock is counted
// and released once.
StatementLock::StatementLock(StatementLock&& other) noexcept : mutex_(other.mutex_) { other.mutex_ = nullptr; }

StatementLock::~StatementLock() {
    if (!mutex_) return;
    // The mutex is released before the flush, so this scope's hold on it does not cover the
    // writing. The object must end on the thread that created it, since mutex ownership and depth
    // belong to that thread.
    mutex_->unlock();
    --t_depth;
    if (t_depth == 0) flushPending();
}

}  // namespace quelnet::dblog
