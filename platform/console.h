#pragma once
// Key input for the console run loop. On a terminal the input is switched to
// raw, non-blocking mode (and restored on destruction); on a pipe or file
// bytes are read as they come. End of input is never a key.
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
    int oldFlags_ = -1;
    struct Saved;
    Saved* saved_ = nullptr;
};

}  // namespace quelnet
