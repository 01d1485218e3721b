#pragma once
// Answers of queue rows that could not be written because the server was
// away. Such a row still reads 'empty' in its table, so the next reading of
// the queue would send its command to the device a second time. The answers
// are kept here (per table and LFNr, the latest one counts), written again
// before the table is read, and their rows are skipped while they are kept.
#include <cctype>
#include <cstddef>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace quelnet {

class UnwrittenAnswers {
public:
    // More than this many waiting answers: the oldest row is given up (its command may then go out again).
    static constexpr std::size_t kCap = 4096;

    void keep(std::string_view table, int lfnr, std::string answer) {
        std::lock_guard g(mutex_);
        auto key = std::make_pair(tableKey(table), lfnr);
        answers_[key] = std::move(answer);
        if (answers_.size() > kCap) answers_.erase(answers_.begin());
    }

    // Writes the kept answers of `table` with `write` (true: written) and forgets those written.
    void retry(std::string_view table, const std::function<bool(int, const std::string&)>& write) {
        std::lock_guard g(mutex_);
        const std::string key = tableKey(table);
        for (auto it = answers_.lower_bound({key, std::numeric_limits<int>::min()}); it != answers_.end() && it->first.first == key;) {
            if (write(it->first.second, it->second)) it = answers_.erase(it);
            else ++it;
        }
    }

    bool holds(std::string_view table, int lfnr) const {
        std::lock_guard g(mutex_);
        return answers_.count({tableKey(table), lfnr}) != 0;
    }

    std::size_t size() const {
        std::lock_guard g(mutex_);
        return answers_.size();
    }

private:
    // Table names are case-insensitive on the servers we use ("Send" and "send"),
    // and may come quoted as identifiers.
    static std::string tableKey(std::string_view table) {
        std::string key;
        for (char c : table) {
            const auto u = static_cast<unsigned char>(c);
            if (std::isalnum(u) || c == '_') key += static_cast<char>(std::tolower(u));
        }
        return key;
    }

    mutable std::mutex mutex_;
    std::map<std::pair<std::string, int>, std::string> answers_;
};

}  // namespace quelnet
