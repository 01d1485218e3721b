#pragma once
// Key input for the console run loop. On a terminal the input is switched to
// raw mode (no line buffering, no echo; restored on destruction); on a pipe or
// file bytes are read as they come. Keys are polled for, so the descriptor's
// status flags stay as they are. End of input is never a key.
#include <optional>

namespace quelnet {

class ConsoleInput {
public:
    explicit ConsoleInput(int fd = 0);
    ~ConsoleInput();
    ConsoleInput(const ConsoleInput&) = delete;
    ConsoleInput& operator=(const ConsoleInput&) = delete;

    // One waiting key, or nothing. Never blocks.
    std::optional<char> readKey();

private:
    int fd_;
    bool restore_ = false;
    bool eof_ = false;
    bool terminal_ = false;
    struct Saved;
    Saved* saved_ = nullptr;
};

}  // namespace quelnet
