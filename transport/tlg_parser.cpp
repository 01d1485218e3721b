#include "transport/tlg_parser.h"

#include <algorithm>
#include <utility>

namespace quelnet {
namespace {

// A frame in progress that has reached this position without its end is dropped.
constexpr std::size_t kMaxPosition = 210;

}  // namespace

bool FrameCollector::overlong(std::string_view sender) {
    if (position_ <= kMaxPosition) return false;
    ParsedFrame f;
    f.kind = ParsedKind::TooLong;
    f.check = FrameCheck::BadLength;
    f.frame = std::span<const std::uint8_t>(buffer_.data(), position_);
    f.sender = sender;
    if (handler_) handler_(f);
    return true;
}

void FrameCollector::report(FrameCheck check, std::span<const std::uint8_t> telegram, std::string_view sender) {
    ParsedFrame f;
    f.check = check;
    f.kind = check == FrameCheck::Ok ? ParsedKind::Telegram : ParsedKind::BadCheck;
    f.frame = std::span<const std::uint8_t>(buffer_.data(), position_);
    if (f.kind == ParsedKind::Telegram) f.telegram = telegram;
    f.sender = sender;
    if (handler_) handler_(f);
}

// ---------------------------------------------------------------------------
// Escaped frames (Qor, EQor). The buffer holds the frame as it stands on the
// wire: DLE, start byte, stuffed content, DLE, end byte, check bytes.

EscapedFrameParser::EscapedFrameParser(std::uint8_t start, std::uint8_t end, int checkCount, Unframe unframe,
                                       ParsedFrameHandler handler)
    : FrameCollector(std::move(handler)), start_(start), end_(end), checkCount_(checkCount), unframe_(unframe) {
    telegram_.reserve(kParserBufferSize);
}

void EscapedFrameParser::reset() {
    inFrame_ = false;
    ended_ = false;
    checkBytes_ = 0;
    escapePending_ = false;
    position_ = 0;
}

bool EscapedFrameParser::telegrammWatch(std::span<const std::uint8_t> bytes, std::string_view sender) {
    for (const std::uint8_t b : bytes) step(b, sender);
    return true;
}

void EscapedFrameParser::step(std::uint8_t b, std::string_view sender) {
    if (overlong(sender)) reset();
    handle(b);
    if (inFrame_ && ended_ && checkBytes_ >= checkCount_) finish(sender);
}

void EscapedFrameParser::store(std::uint8_t b) {
    if (position_ < buffer_.size()) buffer_[position_++] = b;
}

void EscapedFrameParser::checkByte(std::uint8_t b) {
    store(b);
    ++checkBytes_;
}

void EscapedFrameParser::handle(std::uint8_t b) {
    if (b == start_) {
        if (escapePending_) {
            // DLE + start: a frame begins. Inside a frame this can only be the
            // start of the next one (a content DLE is always doubled), so the
            // unfinished frame is dropped and the new one collected.
            reset();
            inFrame_ = true;
            buffer_[0] = kDle;
            buffer_[1] = start_;
            position_ = 2;
        } else if (inFrame_ && ended_) {
            checkByte(b);
        } else if (inFrame_) {
            store(b);
        }
        return;
    }
    if (b == end_) {
        if (inFrame_) {
            if (ended_) {
                checkByte(b);  // no escape is pending once the frame has ended
            } else {
                if (escapePending_) {
                    ended_ = true;
                    escapePending_ = false;
                }
                store(b);
            }
        } else if (escapePending_) {
            reset();
        }
        return;
    }
    if (b == kDle) {
        if (escapePending_) {
            if (inFrame_) {
                escapePending_ = false;
                store(b);
            } else {
                buffer_[0] = kDle;  // a run of DLEs before a frame: the last may start it
                position_ = 1;
            }
        } else if (inFrame_ && ended_) {
            checkByte(b);
        } else {
            store(b);
            escapePending_ = true;
        }
        return;
    }
    if (escapePending_) {
        // A DLE followed by anything but DLE, start or end: the frame is broken.
        // The byte is examined again from the idle state, where it is dropped.
        reset();
        return;
    }
    if (inFrame_ && ended_) {
        checkByte(b);
    } else if (inFrame_) {
        store(b);
    } else {
        reset();
    }
}

void EscapedFrameParser::finish(std::string_view sender) {
    const FrameCheck check = unframe_(std::span<const std::uint8_t>(buffer_.data(), position_), telegram_);
    report(check, telegram_.span(), sender);
    reset();
}

TlgParser::TlgParser(ParsedFrameHandler handler)
    : EscapedFrameParser(kStx, kEtx, 1, &unframeQor, std::move(handler)) {}

TlgEParser::TlgEParser(ParsedFrameHandler handler)
    : EscapedFrameParser(kSoh, kEot, 2, &unframeEqor, std::move(handler)) {}

// ---------------------------------------------------------------------------
// Wum frames: 02, AN VON LEN GROUP KEY, LEN data bytes, two check bytes.

TlgPParser::TlgPParser(ParsedFrameHandler handler) : FrameCollector(std::move(handler)) {
    scratch_.reserve(kParserBufferSize);
}

void TlgPParser::reset() {
    inFrame_ = false;
    position_ = 0;
    buffer_.fill(0);
}

bool TlgPParser::telegrammWatch(std::span<const std::uint8_t> bytes, std::string_view sender) {
    for (const std::uint8_t b : bytes) step(b, sender);
    return true;
}

void TlgPParser::step(std::uint8_t b, std::string_view sender) {
    if (overlong(sender)) reset();
    if (!inFrame_) {
        if (b == kStx) {
            inFrame_ = true;
            buffer_[0] = b;
            position_ = 1;
        }
        return;
    }
    buffer_[position_++] = b;
    if (position_ > 3 && position_ == std::size_t{buffer_[3]} + 8) finish(sender);
}

void TlgPParser::finish(std::string_view sender) {
    const std::span<const std::uint8_t> frame(buffer_.data(), position_);
    report(unframeWum(frame, scratch_), frame.subspan(1), sender);
    reset();
}

}  // namespace quelnet
