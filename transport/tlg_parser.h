#pragma once
// Receive parsers of the three protocols: TlgParser (Qor), TlgEParser (EQor)
// and TlgPParser (Wum). Each finds the frames of its protocol in the bytes of
// received datagrams, checks them and reports every complete frame to the
// handler its owner gives. A frame may arrive in pieces over several calls;
// the parser keeps its state in between. Parsers are pure: no sockets, no
// locks, no logging. The owner's handler takes the gateway's ACK mutex for
// the hand-over, logs the failures and writes the monitor lines.
//   Qor:  10 02, content with each 10 doubled, 10 03, XOR of the stuffed content
//   EQor: 10 01, content with each 10 doubled, 10 04, CRC-15/CAN, low byte first
//   Wum:  02, AN VON LEN GROUP KEY and LEN data bytes, CRC-16/ARC, low byte first
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "telegram/array.h"
#include "telegram/frame.h"

namespace quelnet {

enum class ParsedKind {
    Telegram,  // a sound frame: `telegram` holds what is handed over
    BadCheck,  // a complete frame that failed its check (message 7016); dropped
    TooLong,   // no frame end within the buffer (message 7015); the bytes collected are dropped
};

struct ParsedFrame {
    ParsedKind kind = ParsedKind::Telegram;
    // Why a frame failed (BadCheck: BadCheck, NoCheck, ...; TooLong: BadLength); Ok otherwise.
    FrameCheck check = FrameCheck::Ok;
    // The frame as received: start, stuffed content, end, check bytes (TooLong:
    // the bytes collected so far).
    std::span<const std::uint8_t> frame;
    // Telegram only. Qor and EQor: the un-stuffed content between start and
    // end. Wum: frame bytes 1 .. LEN+7, that is the telegram followed by its
    // two check bytes.
    std::span<const std::uint8_t> telegram;
    // The sender address text given to telegrammWatch (empty for the Qor listener).
    std::string_view sender;
};

// Called for every complete frame and every dropped one, on the thread that
// feeds the parser; the spans are valid during the call only.
using ParsedFrameHandler = std::function<void(const ParsedFrame&)>;

// Assembly buffer of each parser; a frame occupies at most 211 bytes of it.
inline constexpr std::size_t kParserBufferSize = 212;

// What the parsers share: the assembly buffer and the reports.
class FrameCollector {
public:
    virtual ~FrameCollector() = default;
    FrameCollector(const FrameCollector&) = delete;
    FrameCollector& operator=(const FrameCollector&) = delete;

    // Bytes collected of the frame in progress.
    std::size_t position() const { return position_; }

protected:
    explicit FrameCollector(ParsedFrameHandler handler) : handler_(std::move(handler)) {}
    // True (after reporting TooLong) when the frame in progress has filled the
    // buffer; the caller then resets before it takes the next byte.
    bool overlong(std::string_view sender);
    // Reports the frame in the buffer: a telegram when `check` is Ok, else a check failure.
    void report(FrameCheck check, std::span<const std::uint8_t> telegram, std::string_view sender);

    ParsedFrameHandler handler_;
    std::size_t position_ = 0;
    std::array<std::uint8_t, kParserBufferSize> buffer_{};
};

// Qor and EQor: DLE-escaped frames.
class EscapedFrameParser : public FrameCollector {
public:
    // Feeds received bytes; always true.
    bool telegrammWatch(std::span<const std::uint8_t> bytes, std::string_view sender = {});
    void reset();

protected:
    using Unframe = FrameCheck (*)(std::span<const std::uint8_t>, Array&);
    EscapedFrameParser(std::uint8_t start, std::uint8_t end, int checkCount, Unframe unframe,
                       ParsedFrameHandler handler);

private:
    void step(std::uint8_t b, std::string_view sender);
    void handle(std::uint8_t b);
    void store(std::uint8_t b);
    void checkByte(std::uint8_t b);
    void finish(std::string_view sender);

    const std::uint8_t start_;
    const std::uint8_t end_;
    const int checkCount_;
    const Unframe unframe_;

    bool inFrame_ = false;
    bool ended_ = false;
    int checkBytes_ = 0;
    bool escapePending_ = false;
    Array telegram_;
};

class TlgParser final : public EscapedFrameParser {
public:
    explicit TlgParser(ParsedFrameHandler handler);
};

class TlgEParser final : public EscapedFrameParser {
public:
    explicit TlgEParser(ParsedFrameHandler handler);
};

// Wum: length-delimited frames of LEN + 8 bytes.
class TlgPParser final : public FrameCollector {
public:
    explicit TlgPParser(ParsedFrameHandler handler);

    // Feeds received bytes; always true.
    bool telegrammWatch(std::span<const std::uint8_t> bytes, std::string_view sender = {});
    void reset();

private:
    void step(std::uint8_t b, std::string_view sender);
    void finish(std::string_view sender);

    bool inFrame_ = false;
    Array scratch_;
};

}  // namespace quelnet
