/*
 * Turns the link server's events into report lines and telegrams, and lays out the bytes of the
 * messages the gateway sends. A received explicit message goes through decodeExpMsg(), which picks
 * by message code whether there is a telegram to hand on or a line to write; the other events
 * become text through EventLines. For sending, address() gives the destination while connectData()
 * or frameData() gives the payload. The functions here work on their arguments alone, except that
 * EventLines keeps the last double value between calls.
 */
#include "transport/link_server/link_server_lines.h"

#include <algorithm>

#include "base/messages.h"
#include "telegram/frame.h"

namespace quelnet::linkserver {
namespace {

const char* const kLowErrors[] = {
    " ERR_OK", " ERR_INVALID_DP", " ERR_INVALID_NVT_TYPE", " ERR_PEEK_NV_FAILED", " ERR_PEEK_NV_DATA_LENGTH",
    " ERR_POKE_NV_FAILED", " ERR_POKE_NV_RANGE_FAILED", " ERR_POKE_NV_DATA_LENGTH", " ERR_POLL_DP_TOO_LATE",
    " ERR_INTERNAL", " ERR_PARAMETER", " ERR_QUERY_STATUS_FAILED", " ERR_READ_MEMORY_FAILED",
    " ERR_SET_NODE_MODE_FAILED", " ERR_RESET_FAILED", " ERR_WINK_FAILED", " ERR_UPDATE_EVENT_LOST",
    " ERR_POKE_NV_PEEK_FAILED", " ERR_WRONG_DATATYPE", " ERR_WRONG_SRVTYPE", " ERR_WRONG_VARSIZE",
};
const char* const kHighErrors[] = {
    " ERR_CLOSE_FAILED", " ERR_WRITE_FAILED", " ERR_SEEK_FAILED", " ERR_WRONG_VALUE_LENGTH", " ERR_FILE_TRANSFER",
    " ERR_OPEN_FILE", " ERR_FILETRANSFER_ALREADY_UNDERWAY", " ERR_UNKNOWN", " ERR_INIT",
};

const std::uint8_t kAddressHead[] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x03, 0x05, 0x05};

// Control characters would break the line apart in the log.
std::string printable(const std::string& text) {
    // Works on a copy and through unsigned char, so bytes from 0x80 up, as in UTF-8 text, don't
    // turn negative and pass the < 0x20 test. A tab or line feed becomes a dot, and the length
    // stays the same.
    std::string out = text;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '.';
    return out;
}

}  // namespace

std::string errorName(std::uint32_t code) {
    // The bounds must match the tables: 21 names for codes 0 to 20 and nine for 92 to 100. Code 94
    // gives index 2, " ERR_SEEK_FAILED"; code 50 lies in the gap and gives " unknown".
    if (code <= 20) return kLowErrors[code];
    if (code >= 92 && code <= 100) return kHighErrors[code - 92];
    return " unknown";
}

std::string expErrorText(std::uint32_t code) {
    switch (code) {
        case 0: return "No error";
        case 2: return "Can not open Device driver";
        case 5: return "Not communication with the driver";
        case 8: return "Message Time Out";
        case 10: return "internal error";
        default: return "unknown";
    }
}

std::string completionText(std::uint32_t code) {
    switch (code) {
        case 1: return "Packets transferred.";
        case 2: return "Packets not transferred.";
        default: return "unknown";
    }
}

std::string bytesText(const OptionalBytes& bytes) {
    if (bytes.empty()) return "no data";
    std::string out;
    // The cap keeps a line to at most 456 digits; bytes beyond it are left out without a mark. The
    // bytes 0A FF show as "0AFF".
    const std::size_t n = std::min(bytes.bytes.size(), kMaxMessageBytes);
    for (std::size_t i = 0; i < n; ++i) out += format("%02X", bytes.bytes[i]);
    return out;
}

ExpMsgAction decodeExpMsg(std::uint16_t code, const OptionalBytes& data) {
    ExpMsgAction a;
    if (data.empty()) {
        a.line = "The received explicit message is empty";
        return a;
    }
    // All lengths below count from this capped n, so nothing past the first 228 bytes is read even
    // when the event carries more.
    const std::size_t n = std::min(data.bytes.size(), kMaxMessageBytes);
    const std::uint8_t* d = data.bytes.data();
    if (code == kCodeQor) {
        // Byte 0: count + 1 of the escaped telegram bytes, which stand in bytes
        // 1 to n - 2; the last byte is the check byte.
        const int c = static_cast<int>(d[0]) - 1;
        // With 10 data bytes, 8 are available: a first byte of 0x07 gives c = 6 and passes, 0x0A
        // gives c = 9 and is dropped. One or two data bytes leave nothing available, so they are
        // dropped whatever the first byte says. The check must stand before the copy, which relies
        // on available being at least 1.
        const int available = static_cast<int>(n) - 2;
        if (c < 1 || c > available) {
            a.kind = ExpMsgAction::Dropped;
            a.line = format("EvExpMsg dropped: telegram length %d does not fit %d data bytes", c, static_cast<int>(n));
            return a;
        }
        // A copy, because dleUnstuff() gets a writable buffer. It is told to look at c bytes, and
        // its return value is the length of the finished telegram.
        std::vector<std::uint8_t> buffer(d + 1, d + 1 + available);
        const std::size_t m = dleUnstuff(buffer.data(), static_cast<std::size_t>(c));
        a.kind = ExpMsgAction::Qor;
        a.telegram = Array(buffer.data(), m);
        return a;
    }
    if (code == kCodeAnnouncement) {
        if (n < 6) {
            a.kind = ExpMsgAction::Dropped;
            a.line = format("EvExpMsg dropped: node announcement with %d bytes (6 needed)", static_cast<int>(n));
            return a;
        }
        a.kind = ExpMsgAction::Announcement;
        // The announcement is given the form of a telegram: five fixed bytes, then the first six
        // data bytes, 11 in all. Further data bytes are ignored.
        a.telegram = Array{0x00, 0x00, 0x00, 0x53, 0x01};
        a.telegram.addBytes(d, 6);
        return a;
    }
    a.kind = ExpMsgAction::UnknownCode;
    a.line = "MSG_CODE unknown";
    return a;
}

std::string EventLines::string(std::uint32_t a, std::uint32_t b, const std::string& text) const {
    return format("EvString %u/%u: %s", a, b, printable(text).c_str());
}

std::optional<std::string> EventLines::doubleValue(std::uint32_t a, std::uint32_t b, double value) {
    // The comparison ignores a and b: after 21.5 for one data point, 21.5 for another gives no
    // line either. A first value of 0.0 gives none because the memory starts there. NaN equals
    // nothing, so it is written each time.
    if (value == lastDouble_) return std::nullopt;
    lastDouble_ = value;
    return format("EvDouble %u/%u: %f", a, b, value);
}

std::string EventLines::boolValue(std::uint32_t a, std::uint32_t b, bool value) const {
    return format("EvBool %u/%u: %s", a, b, value ? "TRUE" : "FALSE");
}

std::string EventLines::raw(std::uint32_t a, std::uint32_t b, const OptionalBytes& bytes) const {
    return format("EvRaw %u/%u:", a, b) + bytesText(bytes);
}

std::string EventLines::status(std::uint32_t a, std::uint32_t b, std::uint32_t status) const {
    return format("EvStatus %u/%u: %u", a, b, status);
}

std::string EventLines::error(std::uint32_t a, std::uint32_t b, std::uint32_t code) const {
    return format("EvError=%s: FileIndex/DpId=%u/%u: ErrorCode=: %u", errorName(code).c_str(), a, b, code);
}

std::string EventLines::property(std::uint32_t a, const OptionalBytes& bytes) const {
    return format("EvProperty%u:", a) + bytesText(bytes);
}

std::vector<std::string> EventLines::errorExpMessage(std::uint16_t errorCode, std::uint16_t completion,
                                                     const ExpMessage& m) const {
    return {format("EvErrorExpMessage=%s: Completion=%s: SrvType=%u: Auth=%u: Priority=%u: MsgCode=%u",
                   expErrorText(errorCode).c_str(), completionText(completion).c_str(), unsigned{m.serviceType},
                   unsigned{m.authentication}, unsigned{m.priority}, unsigned{m.messageCode}),
            "vData =" + bytesText(m.data), "vAddress =" + bytesText(m.address)};
}

std::vector<std::uint8_t> address(std::span<const std::uint8_t> nodeId) {
    // Sized once and filled: GCC 12 at -O3 reports a false array-bounds error for an insert here.
    std::vector<std::uint8_t> out(std::size(kAddressHead) + nodeId.size());
    const auto tail = std::copy(std::begin(kAddressHead), std::end(kAddressHead), out.begin());
    std::copy(nodeId.begin(), nodeId.end(), tail);
    return out;
}

std::vector<std::uint8_t> connectData(std::span<const std::uint8_t> ownLonId, std::span<const std::uint8_t> destination,
                                      std::uint8_t frameCounter) {
    // The three parts follow each other without separators, and no length is checked, so the
    // caller must pass each field in its full size.
    std::vector<std::uint8_t> out(ownLonId.begin(), ownLonId.end());
    out.insert(out.end(), destination.begin(), destination.end());
    out.push_back(frameCounter);
    return out;
}

std::optional<std::vector<std::uint8_t>> frameData(std::span<const std::uint8_t> frame) {
    // The limit also keeps the size within the single length byte. A frame of 226 bytes fills the
    // message to 228; the three bytes 11 22 33 become 03 11 22 33 00.
    if (frame.size() > kMaxFrame) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(frame.size() + 2);
    out.push_back(static_cast<std::uint8_t>(frame.size()));
    out.insert(out.end(), frame.begin(), frame.end());
    out.push_back(0x00);
    return out;
}

bool nodeIdEmpty(std::span<const std::uint8_t> id) {
    return id.size() != 6 || std::all_of(id.begin(), id.end(), [](std::uint8_t b) { return b == 0; });
}

std::vector<std::string> sendErrorLines(std::int32_t result, const ExpMessage& m) {
    // The result is shown unsigned, so a negative one appears as a large number: -1 reads
    // 4294967295.
    return {format("SendExpMessageError %u", static_cast<std::uint32_t>(result)),
            format("nSrvType=%d cAuth=%d bPriprity=%d cMsgCode=%d", m.serviceType, 0, 0, m.messageCode),
            " vAddress =" + bytesText(m.address), " vData =" + bytesText(m.data)};
}

}  // namespace quelnet::linkserver
