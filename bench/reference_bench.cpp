// Physical references for the benchmark tables: the least work a frame
// round trip can do (copy 20 bytes out with a header, trailer and XOR check,
// and back), and one UDP datagram round trip over loopback to an echo
// thread.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>

namespace {

// The frame takes 25 of the 32 bytes: 2 lead bytes, 20 data bytes at offset 2, 2 trailer bytes at
// 22 and 23, and the check at 24. Nothing is escaped, so the length is fixed.
void BM_ReferenceCopyXor20(benchmark::State& state) {
    std::array<std::uint8_t, 20> telegram{};
    for (std::size_t i = 0; i < telegram.size(); ++i) telegram[i] = static_cast<std::uint8_t>(i * 7);
    std::array<std::uint8_t, 32> frame{};
    std::array<std::uint8_t, 20> back{};
    for (auto _ : state) {
        // Makes the compiler assume the telegram may have changed, so it cannot compute the frame
        // once and reuse it.
        benchmark::DoNotOptimize(telegram.data());
        frame[0] = 0x10;
        frame[1] = 0x02;
        std::memcpy(frame.data() + 2, telegram.data(), telegram.size());
        std::uint8_t check = 0;
        for (std::size_t i = 0; i < telegram.size(); ++i) check ^= frame[2 + i];
        frame[22] = 0x10;
        frame[23] = 0x03;
        frame[24] = check;
        benchmark::DoNotOptimize(frame.data());
        // Computed again from the frame, as a receiver would, instead of reusing `check`.
        std::uint8_t verify = 0;
        for (std::size_t i = 0; i < telegram.size(); ++i) verify ^= frame[2 + i];
        if (verify == frame[24]) std::memcpy(back.data(), frame.data() + 2, back.size());
        benchmark::DoNotOptimize(back.data());
    }
}

// Returns a socket bound to loopback, or -1. The port is left at 0, so the system picks a free one
// and parallel runs do not collide.
int boundUdpSocket(sockaddr_in& address) {
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
    // getsockname writes the chosen port back into `address`, where the client finds the echo
    // socket.
    socklen_t length = sizeof address;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    return s;
}

// One 24-byte datagram to an echo thread and its echo back, both on 127.0.0.1.
void BM_ReferenceUdpRoundTrip(benchmark::State& state) {
    sockaddr_in echoAddress{}, clientAddress{};
    const int echo = boundUdpSocket(echoAddress);
    const int client = boundUdpSocket(clientAddress);
    if (echo < 0 || client < 0) {
        state.SkipWithError("no UDP socket on 127.0.0.1");
        return;
    }
    std::atomic<bool> stop{false};
    std::thread echoThread([&] {
        std::array<std::uint8_t, 64> buffer{};
        pollfd p{echo, POLLIN, 0};
        while (!stop.load()) {
            // Wakes at least every 100 ms to look at `stop`; a blocking receive without traffic
            // would never end.
            if (::poll(&p, 1, 100) <= 0) continue;
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t n = ::recvfrom(echo, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
            // Replies to the sender's address as received, so the thread need not know the
            // client's port.
            if (n > 0) ::sendto(echo, buffer.data(), static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), length);
        }
    });
    std::array<std::uint8_t, 24> datagram{};
    std::array<std::uint8_t, 64> answer{};
    pollfd p{client, POLLIN, 0};
    for (auto _ : state) {
        ::sendto(client, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&echoAddress), sizeof echoAddress);
        // A lost datagram would otherwise hang the run; after 1000 ms the benchmark is marked as
        // skipped and the loop left.
        if (::poll(&p, 1, 1000) <= 0 || ::recv(client, answer.data(), answer.size(), 0) <= 0) {
            state.SkipWithError("no echo within 1 s");
            break;
        }
    }
    // Reached after a failure too. The thread uses `stop` and `echo` by reference, so it must be
    // joined before the sockets are closed and the locals go away; the wait lies outside the timed
    // loop.
    stop = true;
    echoThread.join();
    ::close(echo);
    ::close(client);
}

BENCHMARK(BM_ReferenceCopyXor20);
// Wall-clock time, because the round trip is largely spent waiting in poll() and in the other
// thread, which this thread's CPU time would leave out.
BENCHMARK(BM_ReferenceUdpRoundTrip)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
