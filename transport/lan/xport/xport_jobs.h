#pragma once
// XPort adapter service jobs: the rows of `Send_Service` become one job per
// target address; a job pings its target or sends a datagram to the
// adapter's configuration port 30718 and waits for its answer. This is the
// socket-free core: job texts, the job map, the reply dispatch and the table
// of discovered adapters. What it needs from the world (sending, pinging,
// writing rows, log lines) goes through XportActions, so tests and fuzzers
// drive it without sockets or a database.
#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quelnet {

inline constexpr int kXportPort = 30718;
// Longest datagram taken from the configuration port; longer ones are dropped.
inline constexpr std::size_t kXportMaxDatagram = 1024;
// A job that sent its datagram waits this long (from taking its row) for the adapter's answer.
inline constexpr std::int64_t kXportJobTimeoutMs = 4000;
// Discovered adapters kept at most (forged search replies must not grow the maps without bound).
inline constexpr std::size_t kXportMaxAdapters = 4096;
// A search reply carries its 26-byte record at bytes 4 to 29.
inline constexpr std::size_t kXportSearchReplySize = 30;
inline constexpr const char* kXportBroadcast = "255.255.255.255";

using Bytes = std::vector<std::uint8_t>;

// What a job does with its command byte.
enum class XportJobKind {
    Ping,         // 0x10: ICMP echo of the target, no datagram
    SendAndWait,  // 0xC0-0xC9, 0xE0, 0xF8, 0xFA, 0xFD: datagram, then wait for the answer
    SendDone,     // 0xF6, 0xFC: datagram, done at once with 08
    Unknown,      // anything else: not sent, 09 00 03
};
XportJobKind xportJobKind(std::uint8_t command);
// The message number of the label the log lines show for a command (0: none).
int xportLabelMessage(std::uint8_t command);

// The answers a job writes into its row.
namespace xport_answer {
inline const Bytes kDone{0x08};
inline const Bytes kUnknownCommand{0x09, 0x00, 0x03};
inline const Bytes kSendFailed{0x09, 0x00, 0x04};
inline const Bytes kNoAnswer{0x09, 0x00, 0x05};
inline const Bytes kNoPingReply{0x09, 0x00, 0x06};
}  // namespace xport_answer

// A job telegram ("Telegram" of a Send_Service row) read into its parts.
struct XportJobText {
    enum class Status {
        Ok,
        NotOurs,    // byte 0 is not 01: the row is not taken
        NoCommand,  // shorter than 18 characters: no command byte 5
    };
    Status status = Status::NotOurs;
    std::array<std::uint8_t, 4> address{};
    std::string target;  // "%d.%d.%d.%d" of bytes 1-4
    std::uint8_t command = 0;
    // Ping time-out (byte 6) in seconds; 1 when the telegram has no byte 6.
    int pingSeconds = 1;
    // 00 00 00 and the telegram's bytes from byte 5 on (only the zero bytes
    // when that text is longer than 500 characters).
    Bytes datagram;
};
XportJobText parseXportJobText(std::string_view text);

// One pending `Send_Service` row.
struct ServiceRow {
    int lfnr = 0;
    std::string telegram;
    int counter = 0;
};

// One interface of the local interface list, for the broadcast of a search.
struct XportInterface {
    std::uint32_t address = 0;  // host order
    std::uint32_t netmask = 0;  // host order
    bool up = false;
    bool broadcast = false;
    bool loopback = false;
};
// Where a datagram to 255.255.255.255 goes: for each interface in list
// order, its directed broadcast address, or nothing (skipped).
std::vector<std::optional<std::uint32_t>> xportBroadcastTargets(std::span<const XportInterface> interfaces);
std::string ipv4Text(std::uint32_t hostOrder);

// The record of a discovered adapter.
struct XportRecord {
    std::array<std::uint8_t, 26> record{};  // bytes 4-29 of its search reply
    std::string mac;                        // "%02X-%02X-%02X-%02X-%02X-%02X" of bytes 24-29
    std::string ip;
    std::string computer;
    std::string recordText() const;  // the 26 bytes as hex text
};

// What the byte 3 of a datagram on the configuration port asks for.
enum class XportReply {
    JobAnswer,      // 0xB0-0xB9, 0xD0, 0xF9
    Query,          // 0xF6, a search query (also our own): nothing to do
    Discovery,      // 0xF7
    AddressAnswer,  // 0xFB
    NotHandled,     // any other
    TooShort,       // no byte 3, or a search reply without its 30 bytes
};
XportReply classifyXportReply(std::span<const std::uint8_t> datagram);

// The world of the jobs. Calls come from XportJobs with its mutex held.
class XportActions {
public:
    virtual ~XportActions() = default;
    // Sends a datagram to ip:30718, or to every local network for
    // 255.255.255.255 (then true whatever the single sends gave).
    virtual bool sendDatagram(const std::string& ip, std::span<const std::uint8_t> datagram, int labelMessage) = 0;
    // Starts the ping of a job on the ping worker; the worker reports the
    // result through XportJobs::pingEnded.
    virtual void startPing(const std::string& target, int timeoutMs) = 0;
    // Writes the answer of row `lfnr`.
    virtual void writeAnswer(int lfnr, std::span<const std::uint8_t> answer) = 0;
    // Stores a discovered adapter (new or refreshed).
    virtual void storeAdapter(const XportRecord& record) = 0;
    // Log lines: "<- " (sent), "-> " (received) and plain report lines.
    virtual void sentLine(const std::string& text) = 0;
    virtual void receivedLine(const std::string& text) = 0;
    virtual void reportLine(const std::string& text) = 0;
    // Lines about unusable or repeated replies (`kind` names their sort) come
    // as fast as a sender sends: false when this one is to be left out; the
    // first written after some were left out says how many (appended to `text`).
    virtual bool lineAllowed(std::string_view kind, std::string& text) = 0;
    // `LanDebug` of the LAN parameters (-1 when absent) and of the settings.
    virtual int lanDebugParam() = 0;
    virtual int lanDebugSetting() = 0;
    virtual std::string computerName() = 0;
};

// The job map and the adapter table; one mutex guards both.
class XportJobs {
public:
    struct Job {
        int lfnr = 0;
        std::string telegram;
        Bytes answer;
        int counter = 0;
        std::string target;
        std::string second;  // set for 0xFA/0xFD before sending
        bool sendPending = false;
        bool busy = false;
        std::int64_t created = 0;  // ms since the epoch, when the row was taken
        // The ping runs on the worker; its result (-2: still running).
        bool pinging = false;
        int pingResult = -2;
        // The row whose datagram went out last: answers are written to it.
        int sentLfnr = 0;
    };

    enum class Take { Taken, Busy, NotOurs, NoCommand };
    // `readServiceQueue` for one row: files it as the job of its address unless that job is busy.
    Take take(const ServiceRow& row, std::int64_t nowMs, XportActions& actions);
    // One pass over the jobs whose send is pending, and the ping results that came in.
    void run(XportActions& actions);
    // Ends the jobs that waited `kXportJobTimeoutMs` in vain with 09 00 05.
    void expire(std::int64_t nowMs, XportActions& actions);
    // The ping worker's report.
    void pingEnded(const std::string& target, int result);
    // A datagram received on the configuration port from `sender`; true when handled.
    bool dispatch(const std::string& sender, std::span<const std::uint8_t> datagram, XportActions& actions);
    // Empties the job map (shut-down); the adapters stay known.
    void clear();

    // Inspection (tests).
    std::optional<Job> job(const std::string& key) const;
    std::size_t jobCount() const;
    std::size_t adapterCount() const;
    std::optional<std::string> macOf(const std::string& ip) const;

private:
    void finish(Job& job, const Bytes& answer, XportActions& actions);
    bool sendJob(Job& job, XportActions& actions);
    void pingLine(const Job& job, XportActions& actions);
    bool storeJobAnswer(const std::string& sender, std::span<const std::uint8_t> d, bool rekey, XportActions& actions);
    bool storeDiscoveryReply(const std::string& sender, std::span<const std::uint8_t> d, XportActions& actions);

    mutable std::mutex mutex_;
    std::map<std::string, Job> jobs_;
    std::map<std::string, XportRecord> adapters_;  // by MAC text
    std::map<std::string, std::string> addresses_;  // IP text -> MAC text
    std::set<int> noCommandRows_;                   // rows already reported as too short
    bool capReported_ = false;
};

}  // namespace quelnet
