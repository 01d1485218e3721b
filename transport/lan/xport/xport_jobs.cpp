// XPort service jobs: job texts, the job map and the reply dispatch.
#include "transport/lan/xport/xport_jobs.h"

#include "base/messages.h"
#include "telegram/array.h"
#include "telegram/hex_text.h"

namespace quelnet {
namespace {

// Characters of the text that hold byte `i` (" HH" per byte).
constexpr std::size_t charOf(std::size_t byte) { return byte * 3; }
// The command byte is byte 5; its text ends at character 18.
constexpr std::size_t kCommandTextEnd = charOf(6);
// The datagram text (from byte 5 on) is read only up to this length.
constexpr std::size_t kMaxDatagramText = 500;

// Byte `i` of a job text read like "%2X" from its group; 0 when no number follows.
std::uint8_t byteAt(std::string_view text, std::size_t i) {
    unsigned value = 0;
    if (charOf(i) < text.size()) scanHexNumber(text, charOf(i), 2, value);
    return static_cast<std::uint8_t>(value);
}

bool bit(int value, int mask) { return (value & mask) != 0; }

std::string hexOf(std::span<const std::uint8_t> bytes) { return toHexText(bytes); }

}  // namespace

// The kind decides how run() ends a job: SendAndWait keeps it busy until a reply or the timeout,
// SendDone answers right after the send, and Ping waits for pingEnded.
XportJobKind xportJobKind(std::uint8_t command) {
    if (command == 0x10) return XportJobKind::Ping;
    if ((command >= 0xC0 && command <= 0xC9) || command == 0xE0 || command == 0xF8 || command == 0xFA ||
        command == 0xFD)
        return XportJobKind::SendAndWait;
    if (command == 0xF6 || command == 0xFC) return XportJobKind::SendDone;
    return XportJobKind::Unknown;
}

int xportLabelMessage(std::uint8_t command) {
    switch (command) {
        case 0x10: return 8121;
        case 0xC1:
        case 0xFA:
        case 0xFD: return 8120;
        case 0xE0: return 8119;
        case 0xF6: return 8117;
        case 0xFC: return 8118;
        default: break;
    }
    if (command == 0xC0 || (command >= 0xC2 && command <= 0xC9) || command == 0xF8) return 7061;
    return 0;
}

XportJobText parseXportJobText(std::string_view text) {
    XportJobText job;
    if (byteAt(text.substr(0, 3), 0) != 0x01) return job;
    if (text.size() < kCommandTextEnd) {
        job.status = XportJobText::Status::NoCommand;
        return job;
    }
    job.status = XportJobText::Status::Ok;
    for (std::size_t i = 0; i < 4; ++i) job.address[i] = byteAt(text, i + 1);
    job.target = format("%d.%d.%d.%d", job.address[0], job.address[1], job.address[2], job.address[3]);
    job.command = byteAt(text, 5);
    if (text.size() >= charOf(7)) job.pingSeconds = byteAt(text, 6);
    // Three zero bytes precede the command, so it sits at byte 3, the same place where
    // classifyXportReply looks in replies. The text 01 C0 A8 00 05 10 03 gives 00 00 00 10 03.
    job.datagram = {0x00, 0x00, 0x00};
    const std::string_view tail = text.substr(charOf(5));
    if (tail.size() <= kMaxDatagramText) {
        Array bytes;
        parseHexText(tail, bytes);
        job.datagram.insert(job.datagram.end(), bytes.data(), bytes.data() + bytes.size());
    }
    return job;
}

// Each interface gets one entry in the same order, so an index means the same interface in both
// lists; an empty entry marks one that is not used for broadcasts.
std::vector<std::optional<std::uint32_t>> xportBroadcastTargets(std::span<const XportInterface> interfaces) {
    std::vector<std::optional<std::uint32_t>> targets;
    for (const XportInterface& i : interfaces) {
        if (i.address != 0 && !i.loopback && i.up && i.broadcast) targets.emplace_back((i.address & i.netmask) | ~i.netmask);
        else targets.emplace_back(std::nullopt);
    }
    return targets;
}

std::string ipv4Text(std::uint32_t a) {
    return format("%u.%u.%u.%u", (a >> 24) & 0xFF, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
}

std::string XportRecord::recordText() const { return toHexText(record.data(), record.size()); }

XportReply classifyXportReply(std::span<const std::uint8_t> d) {
    if (d.size() < 4) return XportReply::TooShort;
    const std::uint8_t c = d[3];
    if ((c >= 0xB0 && c <= 0xB9) || c == 0xD0 || c == 0xF9) return XportReply::JobAnswer;
    if (c == 0xF6) return XportReply::Query;
    // storeDiscoveryReply reads up to byte 29 without a length test of its own and relies on this
    // one.
    if (c == 0xF7) return d.size() < kXportSearchReplySize ? XportReply::TooShort : XportReply::Discovery;
    if (c == 0xFB) return XportReply::AddressAnswer;
    return XportReply::NotHandled;
}

// Only books the row; run() sends it later. There is one job per target address, so a second row
// for a busy target returns Busy, changes nothing and is not remembered here.
XportJobs::Take XportJobs::take(const ServiceRow& row, std::int64_t nowMs, XportActions& actions) {
    const XportJobText text = parseXportJobText(row.telegram);
    std::lock_guard<std::mutex> lock(mutex_);
    if (text.status == XportJobText::Status::NotOurs) return Take::NotOurs;
    if (text.status == XportJobText::Status::NoCommand) {
        // insert reports true just the first time, so a row that is offered again is not logged
        // again.
        if (noCommandRows_.insert(row.lfnr).second)
            actions.reportLine(format("Send_Service LFNr %d: Telegramm ohne Befehlsbyte, übergangen: %s", row.lfnr,
                                      row.telegram.c_str()));
        return Take::NoCommand;
    }
    Job& job = jobs_[text.target];
    if (job.busy) return Take::Busy;
    // sentLfnr is left alone here: until sendJob runs it still names the row sent before, to which
    // a late reply belongs.
    job.lfnr = row.lfnr;
    job.telegram = row.telegram;
    job.counter = row.counter;
    job.target = text.target;
    job.sendPending = true;
    job.busy = true;
    job.created = nowMs;
    job.pinging = false;
    // -2 stands for no result yet; run() passes over a pinging job as long as it finds this value.
    job.pingResult = -2;
    return Take::Taken;
}

// Expects mutex_ to be held. The answer goes to the row the job holds now; the entry stays in the
// map, idle, ready for the next row to the same target.
void XportJobs::finish(Job& job, const Bytes& answer, XportActions& actions) {
    job.answer = answer;
    actions.writeAnswer(job.lfnr, job.answer);
    job.sendPending = false;
    job.busy = false;
    job.pinging = false;
}

bool XportJobs::sendJob(Job& job, XportActions& actions) {
    const XportJobText text = parseXportJobText(job.telegram);
    job.sentLfnr = job.lfnr;
    return actions.sendDatagram(job.target, text.datagram, xportLabelMessage(text.command));
}

void XportJobs::pingLine(const Job& job, XportActions& actions) {
    std::string line = formatMessage(8106, job.target.c_str(), kXportPort, std::string(messageText(8121)).c_str(), "");
    if (!bit(actions.lanDebugParam(), 4)) line += std::string(messageText(9056)) + job.telegram;
    actions.sentLine(line);
}

// Advances each job by at most one step. The actions are called with mutex_ held, and std::mutex
// is not recursive, so they must not call back into this object on the same thread; a startPing
// that reported its end directly through pingEnded would lock the same mutex twice.
void XportJobs::run(XportActions& actions) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [key, job] : jobs_) {
        if (job.pinging) {
            if (job.pingResult == -2) continue;
            const int result = job.pingResult;
            if (result == 1) {
                finish(job, xport_answer::kDone, actions);
                if (bit(actions.lanDebugSetting(), 4))
                    actions.reportLine(formatMessage(8104, job.target.c_str(), kXportPort, "ACK",
                                                     hexOf(job.answer).c_str()));
                else
                    actions.reportLine(formatMessage(9046, job.target.c_str(), kXportPort, "ACK"));
            } else {
                // 0 means the ping got no reply; a value other than 0, 1 and -2 is answered as a
                // failed send.
                finish(job, result == 0 ? xport_answer::kNoPingReply : xport_answer::kSendFailed, actions);
            }
            continue;
        }
        if (!job.sendPending) continue;
        const XportJobText text = parseXportJobText(job.telegram);
        switch (xportJobKind(text.command)) {
            case XportJobKind::Ping:
                pingLine(job, actions);
                // Clearing sendPending keeps the next run from starting the ping again, and
                // setting pinging makes expire() leave the job alone.
                job.sendPending = false;
                job.pinging = true;
                job.pingResult = -2;
                actions.startPing(job.target, text.pingSeconds * 1000);
                break;
            case XportJobKind::SendAndWait:
                if (text.command == 0xFA || text.command == 0xFD) job.second = text.target;
                if (sendJob(job, actions)) job.sendPending = false;
                else finish(job, xport_answer::kSendFailed, actions);
                break;
            case XportJobKind::SendDone:
                finish(job, sendJob(job, actions) ? xport_answer::kDone : xport_answer::kSendFailed, actions);
                break;
            case XportJobKind::Unknown: finish(job, xport_answer::kUnknownCommand, actions); break;
        }
    }
}

// Only a job that was sent and waits for a reply can time out; unsent and pinging ones are
// skipped. The time counts from take(), not from the send.
void XportJobs::expire(std::int64_t nowMs, XportActions& actions) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [key, job] : jobs_) {
        if (!job.busy || job.sendPending || job.pinging) continue;
        if (nowMs - job.created >= kXportJobTimeoutMs) finish(job, xport_answer::kNoAnswer, actions);
    }
}

// Just leaves the result for the next run(), which writes the answer. A result for a target that
// has no job or is not pinging is dropped.
void XportJobs::pingEnded(const std::string& target, int result) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = jobs_.find(target);
    if (it != jobs_.end() && it->second.pinging) it->second.pingResult = result;
}

// True means the datagram was accepted, even a Query, which needs no action; false means it was
// dropped: too short, unknown, without a matching job, or from a new adapter beyond the limit.
bool XportJobs::dispatch(const std::string& sender, std::span<const std::uint8_t> d, XportActions& actions) {
    switch (classifyXportReply(d)) {
        case XportReply::JobAnswer: return storeJobAnswer(sender, d, false, actions);
        case XportReply::AddressAnswer: return storeJobAnswer(sender, d, true, actions);
        case XportReply::Discovery: return storeDiscoveryReply(sender, d, actions);
        case XportReply::Query: return true;
        case XportReply::TooShort: {
            std::string line =
                format("CListenXPort: zu kurzes Datagramm (%zu Bytes) von %s verworfen.", d.size(), sender.c_str());
            // The sender decides how often this happens, so lineAllowed gets the chance to hold
            // the line back.
            if (actions.lineAllowed("xport-too-short", line)) actions.reportLine(line);
            return false;
        }
        case XportReply::NotHandled: break;
    }
    return false;
}

bool XportJobs::storeJobAnswer(const std::string& sender, std::span<const std::uint8_t> d, bool rekey,
                               XportActions& actions) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = jobs_.find(sender);
    if (it == jobs_.end()) {
        std::string line = formatMessage(8103, sender.c_str(), kXportPort);
        if (actions.lineAllowed("xport-no-job", line)) actions.receivedLine(line);
        return false;
    }
    Job& job = it->second;
    const XportJobText text = parseXportJobText(job.telegram);
    job.answer = {0x01};
    job.answer.insert(job.answer.end(), text.address.begin(), text.address.end());
    job.answer.insert(job.answer.end(), d.begin() + 3, d.end());
    // The answer belongs to the row whose datagram went out last: a late one
    // rewrites that row even when the job has taken the next row since.
    if (job.sentLfnr != 0) actions.writeAnswer(job.sentLfnr, job.answer);
    std::string line = formatMessage(8102, sender.c_str(), kXportPort, "");
    if (bit(actions.lanDebugParam(), 4)) line += hexOf(d);
    actions.receivedLine(line);
    // Suppose row 7 timed out and row 8 has been taken but not sent: a late reply to 7 updates row
    // 7, and the job stays busy for 8.
    if (job.sentLfnr == job.lfnr) job.busy = false;
    if (rekey && !job.second.empty() && job.second != sender && !jobs_.count(job.second)) {
        Job moved = std::move(job);
        jobs_.erase(it);
        jobs_.emplace(moved.second, std::move(moved));
    }
    return true;
}

bool XportJobs::storeDiscoveryReply(const std::string& sender, std::span<const std::uint8_t> d,
                                    XportActions& actions) {
    const std::string mac = format("%02X-%02X-%02X-%02X-%02X-%02X", d[24], d[25], d[26], d[27], d[28], d[29]);
    std::lock_guard<std::mutex> lock(mutex_);
    // Adapters are keyed by MAC, so one that answers from a new address updates its record instead
    // of adding a second.
    auto it = adapters_.find(mac);
    const int debug = actions.lanDebugParam();
    if (it != adapters_.end()) {
        // A known adapter answers once per search; anyone may repeat its reply.
        std::string line = formatMessage(8100, sender.c_str(), kXportPort, mac.c_str(), "");
        if (bit(debug, 1)) line += hexOf(d);
        if (actions.lineAllowed("xport-known", line)) actions.receivedLine(line);
    } else {
        // The limit stops only new adapters; known ones are still refreshed. capReported_ keeps
        // the message to a single time.
        if (adapters_.size() >= kXportMaxAdapters) {
            if (!capReported_) {
                capReported_ = true;
                actions.reportLine(format("CListenXPort: mehr als %zu XPorts gefunden; weitere werden nicht "
                                          "gespeichert (zuerst: %s von %s).",
                                          kXportMaxAdapters, mac.c_str(), sender.c_str()));
            }
            return false;
        }
        std::string line = formatMessage(8101, sender.c_str(), kXportPort, mac.c_str(), "");
        if (bit(debug, 4)) line += hexOf(d);
        actions.receivedLine(line);
        it = adapters_.emplace(mac, XportRecord{}).first;
        addresses_[sender] = mac;
    }
    XportRecord& r = it->second;
    std::copy(d.begin() + 4, d.begin() + 30, r.record.begin());
    r.ip = sender;
    r.mac = mac;
    r.computer = actions.computerName();
    actions.storeAdapter(r);
    return true;
}

// Forgets the jobs only; the adapters, their addresses and the rows already reported without a
// command stay.
void XportJobs::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.clear();
}

std::optional<XportJobs::Job> XportJobs::job(const std::string& key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = jobs_.find(key);
    if (it == jobs_.end()) return std::nullopt;
    return it->second;
}

std::size_t XportJobs::jobCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return jobs_.size();
}

std::size_t XportJobs::adapterCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return adapters_.size();
}

std::optional<std::string> XportJobs::macOf(const std::string& ip) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = addresses_.find(ip);
    if (it == addresses_.end()) return std::nullopt;
    return it->second;
}

}  // namespace quelnet
