/*
 * Turns the registry's counters into text, either the Prometheus exposition or a one-line summary,
 * and sets them back to zero. Both outputs walk the same grid of channels and devices:
 * prometheusText writes the values with labels through header and sample, while summaryLine first
 * adds them up in Totals. The counters are single atomics read without a lock, but the three
 * standby fields belong together and are guarded by standbyMutex_. The name arrays and the counter
 * arrays share their indexes, so their orders must change together.
 */
#include "platform/metrics.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <type_traits>

namespace quelnet::metrics {
namespace {

// Overloaded for both kinds, so that generic code such as queueMetric can read either.
std::uint64_t read(const Counter& c) { return c.load(std::memory_order_relaxed); }
std::int64_t read(const Gauge& g) { return g.load(std::memory_order_relaxed); }

// Equal lengths are settled first, which lets one index serve both strings. The casts matter
// because tolower is undefined for negative char values.
bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The help text goes in unescaped, so it must be a single line without backslashes.
void header(std::string& out, const char* name, const char* help, const char* type) {
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
}

// Counters arrive cast to signed and are cast back for printing, which keeps the upper half of
// their range: 2^63 passes through as a negative number and still prints as 9223372036854775808.
// The labels are written as given, so the caller must have escaped them.
void sample(std::string& out, const char* name, const std::string& labels, std::int64_t value, bool isSigned) {
    char number[32];
    if (isSigned) std::snprintf(number, sizeof number, "%" PRId64, value);
    else std::snprintf(number, sizeof number, "%" PRIu64, static_cast<std::uint64_t>(value));
    out += name;
    if (!labels.empty()) {
        out += '{';
        out += labels;
        out += '}';
    }
    out += ' ';
    out += number;
    out += '\n';
}

// Both indexes must be in range, since nothing is checked here; (3, 0) gives
// channel="lan",device="qor".
std::string channelLabels(std::size_t c, std::size_t d) {
    return std::string("channel=\"") + kChannelNames[c] + "\",device=\"" + kDeviceNames[d] + '"';
}

// The pointer to member lets one loop in prometheusText export each counter in the table. A
// counter added to TelegramCounters shows up there once it has a row, but Totals needs its own
// field and addition.
struct TelegramMetric {
    const char* name;
    const char* help;
    Counter TelegramCounters::*counter;
};

constexpr TelegramMetric kTelegramMetrics[] = {
    {"quelnet_telegrams_sent_total", "Telegrams handed to the channel, repeats included.", &TelegramCounters::sent},
    {"quelnet_telegrams_answered_total", "Device answers that ended a pending command.", &TelegramCounters::answered},
    {"quelnet_telegrams_repeated_total", "Commands sent once more after a time-out.", &TelegramCounters::repeated},
    {"quelnet_telegrams_timed_out_total", "Commands that ended without an answer (NACK after the last repeat).",
     &TelegramCounters::timedOut},
    {"quelnet_telegrams_received_total", "Telegrams received from a known device.", &TelegramCounters::received},
};

// Plain copies of the counters, used both for the sum over the whole grid and for a single channel
// and device.
struct Totals {
    std::uint64_t sent = 0, answered = 0, repeated = 0, timedOut = 0, received = 0;
    std::array<std::uint64_t, kDropReasons> dropped{};
    std::int64_t online = 0, offline = 0;

    void add(const TelegramCounters& t) {
        sent += read(t.sent);
        answered += read(t.answered);
        repeated += read(t.repeated);
        timedOut += read(t.timedOut);
        received += read(t.received);
        for (std::size_t r = 0; r < kDropReasons; ++r) dropped[r] += read(t.dropped[r]);
        online += read(t.online);
        offline += read(t.offline);
    }
    std::uint64_t droppedSum() const {
        std::uint64_t n = 0;
        for (auto v : dropped) n += v;
        return n;
    }
    // The gauges count too, so a pair without traffic but with two devices online is still listed.
    bool empty() const { return sent + answered + repeated + timedOut + received + droppedSum() == 0 && online + offline == 0; }
};

// Appends at most 159 characters per call. snprintf returns the length it wanted, which may exceed
// the buffer, so a longer text is cut there; a negative result appends nothing. The argument types
// must match the format.
void appendf(std::string& out, const char* fmt, auto... args) {
    char buffer[160];
    const int n = std::snprintf(buffer, sizeof buffer, fmt, args...);
    if (n > 0) out.append(buffer, static_cast<std::size_t>(n) < sizeof buffer ? static_cast<std::size_t>(n) : sizeof buffer - 1);
}

}  // namespace

// The pointer leads into the registry's own array, so the caller can bump through it; "E_SEND"
// finds queues_[1].
QueueCounters* Registry::queueOfTable(std::string_view table) {
    for (std::size_t d = 0; d < kDevices; ++d)
        if (equalsNoCase(table, kQueueNames[d])) return &queues_[d];
    return nullptr;
}

// Writes one header per metric and then its samples together, as the text format wants them
// grouped. Zero values are written as well, so each telegram metric has 5 * 3 = 15 samples and the
// dropped one 15 * 4 = 60.
std::string Registry::prometheusText() const {
    std::string out;
    out.reserve(16384);
    for (const TelegramMetric& m : kTelegramMetrics) {
        header(out, m.name, m.help, "counter");
        for (std::size_t c = 0; c < kChannels; ++c)
            for (std::size_t d = 0; d < kDevices; ++d)
                sample(out, m.name, channelLabels(c, d), static_cast<std::int64_t>(read(telegrams_[c][d].*m.counter)), false);
    }
    header(out, "quelnet_telegrams_dropped_total", "Received telegrams dropped, by reason.", "counter");
    for (std::size_t c = 0; c < kChannels; ++c)
        for (std::size_t d = 0; d < kDevices; ++d)
            for (std::size_t r = 0; r < kDropReasons; ++r)
                sample(out, "quelnet_telegrams_dropped_total",
                       channelLabels(c, d) + ",reason=\"" + kDropNames[r] + '"',
                       static_cast<std::int64_t>(read(telegrams_[c][d].dropped[r])), false);
    header(out, "quelnet_devices_online", "Devices not marked offline.", "gauge");
    for (std::size_t c = 0; c < kChannels; ++c)
        for (std::size_t d = 0; d < kDevices; ++d)
            sample(out, "quelnet_devices_online", channelLabels(c, d), read(telegrams_[c][d].online), true);
    header(out, "quelnet_devices_offline", "Devices marked offline.", "gauge");
    for (std::size_t c = 0; c < kChannels; ++c)
        for (std::size_t d = 0; d < kDevices; ++d)
            sample(out, "quelnet_devices_offline", channelLabels(c, d), read(telegrams_[c][d].offline), true);

    // The type of the member decides how the value prints: a Gauge is signed, a Counter unsigned.
    // The reference and const must be stripped first, because inside this const method the
    // expression is a const Gauge& and would not compare equal to Gauge.
    auto queueMetric = [&](const char* name, const char* help, const char* type, auto member) {
        header(out, name, help, type);
        for (std::size_t d = 0; d < kDevices; ++d)
            sample(out, name, std::string("queue=\"") + kQueueNames[d] + '"', static_cast<std::int64_t>(read(queues_[d].*member)),
                   std::is_same_v<std::remove_cvref_t<decltype(queues_[d].*member)>, Gauge>);
    };
    queueMetric("quelnet_queue_rows_read_total", "Queue rows taken as a device's command.", "counter",
                &QueueCounters::rowsRead);
    queueMetric("quelnet_queue_rows_answered_total", "Answers written into queue rows.", "counter",
                &QueueCounters::rowsAnswered);
    queueMetric("quelnet_queue_rows_pending", "Unanswered queue rows at the last reading.", "gauge",
                &QueueCounters::rowsPending);

    header(out, "quelnet_db_statements_total", "SQL statements run.", "counter");
    sample(out, "quelnet_db_statements_total", {}, static_cast<std::int64_t>(read(dbStatements_)), false);
    header(out, "quelnet_db_reconnects_total", "Database connections re-established after a loss.", "counter");
    sample(out, "quelnet_db_reconnects_total", {}, static_cast<std::int64_t>(read(dbReconnects_)), false);
    // Held until the return, so that computer, state and time come from the same setStandbyRole
    // call.
    std::lock_guard g(standbyMutex_);
    if (standbyState_ >= 0) {
        std::string label = "computer=\"";
        // A raw quote or line break would end the label value early, so a"b is written as a\"b and
        // a line break as a backslash and an n.
        for (const char c : standbyComputer_) {
            if (c == '\\' || c == '"') label += '\\';
            if (c == '\n') label += "\\n";
            else label += c;
        }
        label += '"';
        header(out, "quelnet_standby_role", "Role in a standby pair: 0 standby, 1 taking over, 2 serving.", "gauge");
        sample(out, "quelnet_standby_role", label, standbyState_, true);
        header(out, "quelnet_standby_role_since_seconds", "When the role began (seconds since the epoch).", "gauge");
        sample(out, "quelnet_standby_role_since_seconds", label, standbySince_, true);
    }
    return out;
}

// Reads the grid twice, once for the totals and once for the list by pair, so the two parts can
// differ slightly while counters are moving.
std::string Registry::summaryLine() const {
    Totals all;
    for (const auto& row : telegrams_)
        for (const auto& t : row) all.add(t);
    // The underscore keeps this variable from hiding the read function called below.
    std::uint64_t read_ = 0, answered = 0;
    std::int64_t pending = 0;
    for (const auto& q : queues_) {
        read_ += read(q.rowsRead);
        answered += read(q.rowsAnswered);
        pending += read(q.rowsPending);
    }
    std::string out = "Statistik:";
    appendf(out, " gesendet=%" PRIu64 " beantwortet=%" PRIu64 " wiederholt=%" PRIu64 " NACK=%" PRIu64
                 " empfangen=%" PRIu64 " verworfen=%" PRIu64,
            all.sent, all.answered, all.repeated, all.timedOut, all.received, all.droppedSum());
    // The four indexes follow the order of Drop. A further reason would enter the sum above
    // through droppedSum but would need its own field here.
    appendf(out, " (Pruefsumme=%" PRIu64 " fremd=%" PRIu64 " kurz=%" PRIu64 " unbekannt=%" PRIu64 ")", all.dropped[0],
            all.dropped[1], all.dropped[2], all.dropped[3]);
    appendf(out, " online=%" PRId64 " offline=%" PRId64, all.online, all.offline);
    appendf(out, " Zeilen gelesen=%" PRIu64 " beantwortet=%" PRIu64 " offen=%" PRId64, read_, answered, pending);
    appendf(out, " SQL=%" PRIu64 " Wiederverbindungen=%" PRIu64, read(dbStatements_), read(dbReconnects_));
    for (std::size_t c = 0; c < kChannels; ++c)
        for (std::size_t d = 0; d < kDevices; ++d) {
            Totals one;
            one.add(telegrams_[c][d]);
            if (one.empty()) continue;
            // The order is sent, answered, repeated, timed out, received, dropped; "; lan/qor
            // 12/11/1/0/11/0" stands for 12 sent and 11 answered.
            appendf(out, "; %s/%s %" PRIu64 "/%" PRIu64 "/%" PRIu64 "/%" PRIu64 "/%" PRIu64 "/%" PRIu64, kChannelNames[c],
                    kDeviceNames[d], one.sent, one.answered, one.repeated, one.timedOut, one.received, one.droppedSum());
        }
    return out;
}

// Clears one value after another, so a reader running meanwhile may see some old and some new
// values. State -1 takes the standby metrics out of the exposition again.
void Registry::reset() {
    for (auto& row : telegrams_)
        for (auto& t : row) {
            // Goes through pointers because atomics cannot be copied into a list.
            for (Counter* c : {&t.sent, &t.answered, &t.repeated, &t.timedOut, &t.received}) c->store(0);
            for (auto& c : t.dropped) c.store(0);
            t.online.store(0);
            t.offline.store(0);
        }
    for (auto& q : queues_) {
        q.rowsRead.store(0);
        q.rowsAnswered.store(0);
        q.rowsPending.store(0);
    }
    dbStatements_.store(0);
    dbReconnects_.store(0);
    std::lock_guard g(standbyMutex_);
    standbyComputer_.clear();
    standbyState_ = -1;
    standbySince_ = 0;
}

void Registry::setStandbyRole(const std::string& computer, int state, std::int64_t since) {
    std::lock_guard g(standbyMutex_);
    standbyComputer_ = computer;
    standbyState_ = state;
    standbySince_ = since;
}

// Built at the first call and shared by the whole process from then on.
Registry& registry() {
    static Registry r;
    return r;
}

}  // namespace quelnet::metrics
