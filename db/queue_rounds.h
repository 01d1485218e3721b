#pragma once
// The pending rows of the three command queues (`send`, `e_send`,
// `send_wum`) and of this computer's XPort service queue (`Send_Service`)
// read once per send round. The first queue read of a round reads all four
// tables in one statement; the later reads of the round take their table's
// rows from it, unless an answer was written into that table since (then the
// table is read again alone, so an answered row is never taken for a pending
// one). Outside a round every read goes to the table.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quelnet {

// One pending row of a command queue.
struct SendRow {
    int lfnr = 0;
    std::string telegram;
    int client = 0;
    int counter = 0;
    std::string computer;
    int address = 0;  // `Adresse` (e_send and send_wum rows)
};

enum class QueueTable : std::size_t { Send, EqorSend, WumSend };
inline constexpr std::size_t kQueueTables = 3;

// One pending row of `Send_Service` (an XPort adapter job).
struct ServiceQueueRow {
    int lfnr = 0;
    std::string telegram;
    int counter = 0;
};

// A table name without the quotes of an SQL identifier (`x` or "x").
std::string_view unquotedTableName(std::string_view name);
// The queue table named `name` (quoted or not, any case); false for another table.
bool queueTableOf(std::string_view name, QueueTable& table);

class QueueRounds {
public:
    // Answers written into a queue table (by any thread).
    void noteAnswer(QueueTable t) { answers_[index(t)].fetch_add(1, std::memory_order_acq_rel); }
    std::uint64_t answers(QueueTable t) const { return answers_[index(t)].load(std::memory_order_acquire); }

    void noteServiceAnswer() { serviceAnswers_.fetch_add(1, std::memory_order_acq_rel); }
    std::uint64_t serviceAnswers() const { return serviceAnswers_.load(std::memory_order_acquire); }

    // Send thread only.
    void begin() {
        active_ = true;
        fetched_ = false;
    }
    void end() { active_ = fetched_ = false; }
    bool active() const { return active_; }
    bool fetched(bool channelUsed) const { return fetched_ && channelUsed_ == channelUsed; }
    bool fetchedAny() const { return fetched_; }
    // The command queues' filter of the last read (of this round or before):
    // a round whose first read is the service queue's reads them so.
    bool lastChannelUsed() const { return channelUsed_; }
    // The service rows read with the command queues, and the service answers before that read.
    void storeService(std::vector<ServiceQueueRow>&& rows, std::uint64_t answersBefore) {
        serviceRows_ = std::move(rows);
        serviceAnswersAtRead_ = answersBefore;
    }
    // The stored service rows when nothing was answered into the table since; false otherwise.
    bool takeService(std::vector<ServiceQueueRow>& out) const {
        if (!fetched_ || serviceAnswers() != serviceAnswersAtRead_) return false;
        out = serviceRows_;
        return true;
    }
    // The rows of every table as read in one statement, with the answer counts before it.
    void store(bool channelUsed, std::array<std::vector<SendRow>, kQueueTables>&& rows,
               const std::array<std::uint64_t, kQueueTables>& answersBefore);
    // The stored rows of `t` when nothing was answered into it since; false otherwise.
    bool take(QueueTable t, std::vector<SendRow>& out) const;
    // Rows of `t` read again alone, kept for the rest of the round.
    void replace(QueueTable t, const std::vector<SendRow>& rows, std::uint64_t answersBefore);

private:
    static std::size_t index(QueueTable t) { return static_cast<std::size_t>(t); }
    std::array<std::atomic<std::uint64_t>, kQueueTables> answers_{};
    std::atomic<std::uint64_t> serviceAnswers_{0};
    bool active_ = false;
    bool fetched_ = false;
    bool channelUsed_ = true;
    std::vector<ServiceQueueRow> serviceRows_;
    std::uint64_t serviceAnswersAtRead_ = 0;
    std::array<std::vector<SendRow>, kQueueTables> rows_;
    std::array<std::uint64_t, kQueueTables> answersAtRead_{};
};

// One send round's queue reads: begun when made, ended when it goes.
class QueueRound {
public:
    explicit QueueRound(QueueRounds& rounds) : rounds_(rounds) { rounds_.begin(); }
    ~QueueRound() { rounds_.end(); }
    QueueRound(const QueueRound&) = delete;
    QueueRound& operator=(const QueueRound&) = delete;

private:
    QueueRounds& rounds_;
};

}  // namespace quelnet
