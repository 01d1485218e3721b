#pragma once
// The device side of a serial line in tests: a pseudo-terminal pair whose
// terminal side is reached through a symbolic link (the path the gateway is
// given), with the master side in the test's hands. hangUp() closes the
// master and removes the link (the line's other end goes away); reconnect()
// makes a new pair and points the link at it, as a re-plugged adapter comes
// back under its name.
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace quelnet::test {

class PtyLine {
public:
    explicit PtyLine(std::string link);
    ~PtyLine();
    PtyLine(const PtyLine&) = delete;
    PtyLine& operator=(const PtyLine&) = delete;

    const std::string& link() const { return link_; }
    int master() const { return master_; }
    bool ok() const { return master_ >= 0; }

    void write(std::span<const std::uint8_t> bytes);
    // Everything that arrives within `wait`, or until `want` bytes are there.
    std::vector<std::uint8_t> read(std::chrono::milliseconds wait, std::size_t want = SIZE_MAX);
    // Reads until one complete frame (10 02 .. 10 03 xx or 10 01 .. 10 04 xx yy) is there; empty after `wait`.
    std::vector<std::uint8_t> readFrame(std::chrono::milliseconds wait);

    void hangUp();
    void reconnect();

private:
    void openPair();

    std::string link_;
    int master_ = -1;
    std::vector<std::uint8_t> pending_;  // read but not yet taken as a frame
};

// Two programs' serial ports linked back to back, as a null-modem cable:
// two pseudo-terminals reached through links `a` and `b`, their master sides
// relayed by a thread of the test. hangUp() takes the cable away (both
// terminal sides hang up), reconnect() brings a new one under the same names.
class PtyBridge {
public:
    PtyBridge(std::string a, std::string b);
    ~PtyBridge();
    PtyBridge(const PtyBridge&) = delete;
    PtyBridge& operator=(const PtyBridge&) = delete;

    bool ok() const;
    void hangUp();
    void reconnect();

private:
    void start();
    void relay();

    PtyLine a_, b_;
    int stop_ = -1;  // eventfd
    std::thread thread_;
};

// A Qor or EQor frame of a telegram given as hex text.
std::vector<std::uint8_t> qorFrameOf(const std::string& hex);
std::vector<std::uint8_t> eqorFrameOf(const std::string& hex);

}  // namespace quelnet::test
