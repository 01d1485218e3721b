// Frame building and unframing of a 20-byte telegram per protocol, and hex
// text to bytes and back. Reports heap allocations per round trip.
#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "telegram/eqor_telegram.h"
#include "telegram/frame.h"
#include "telegram/hex_text.h"
#include "telegram/qor_telegram.h"
#include "telegram/wum_telegram.h"

namespace {
// Counts calls of the replaced operator new in the whole program; the benchmarks use differences,
// so their setup does not matter.
std::atomic<long> g_allocations{0};
}  // namespace

// Replaces the global allocator for this program, library code included. Relaxed order is enough
// for a plain count.
void* operator new(std::size_t n) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would look like memory running out, so at least one byte is
    // requested.
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
// Has to match the malloc above; the sized form forwards to free as well.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace quelnet {
namespace {

// 20 bytes with two DLEs among them, so the escaped frames do some stuffing.
constexpr const char* kTelegram20 = " 00 05 07 45 01 10 02 03 04 05 06 07 08 09 10 0B 0C 0D 0E 0F";

// The unframing function is a template argument, so each protocol gets its own loop with a direct
// call.
template <typename T, FrameCheck (*Unframe)(std::span<const std::uint8_t>, Array&)>
void roundTrip(benchmark::State& state, T telegram) {
    std::array<std::uint8_t, 64> frame{};
    Array back;
    // Reserved before the count starts, so that growth of the result buffer is not charged to the
    // round trips.
    back.reserve(64);
    const long before = g_allocations.load();
    for (auto _ : state) {
        const std::size_t n = telegram.buildFrame(frame);
        const FrameCheck r = Unframe(std::span(frame.data(), n), back);
        // Keeps the compiler from discarding work whose result is otherwise unused.
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(back.data());
    }
    // Compares the last iteration's result, outside the timed loop.
    if (back != telegram.bytes()) state.SkipWithError("round trip changed the telegram");
    // kAvgIterations divides by the number of iterations: 1000 allocations in 1000 round trips
    // show as 1.
    state.counters["allocs/iter"] =
        benchmark::Counter(static_cast<double>(g_allocations.load() - before), benchmark::Counter::kAvgIterations);
}

void BM_QorRoundTrip(benchmark::State& state) {
    roundTrip<QorTelegram, unframeQor>(state, QorTelegram(std::string_view(kTelegram20)));
}
void BM_EqorRoundTrip(benchmark::State& state) {
    roundTrip<EQorTelegram, unframeEqor>(state, EQorTelegram(std::string_view(kTelegram20)));
}
void BM_WumRoundTrip(benchmark::State& state) {
    WumTelegram wum{std::string_view(kTelegram20)};
    // Sets the length from the data before the telegram is copied into roundTrip, which builds its
    // frames from that copy.
    wum.setLenFromData();
    roundTrip<WumTelegram, unframeWum>(state, wum);
}

void BM_HexTextRoundTrip(benchmark::State& state) {
    // The expected bytes are parsed once, before the count starts, and serve as the reference
    // after the loop.
    const Array bytes = hexTextBytes(kTelegram20);
    std::string text;
    text.reserve(64);
    Array back;
    back.reserve(64);
    const long before = g_allocations.load();
    for (auto _ : state) {
        appendHexText(bytes.data(), bytes.size(), text);
        back.clear();
        parseHexText(text, back);
        benchmark::DoNotOptimize(back.data());
    }
    if (back != bytes) state.SkipWithError("round trip changed the bytes");
    state.counters["allocs/iter"] =
        benchmark::Counter(static_cast<double>(g_allocations.load() - before), benchmark::Counter::kAvgIterations);
}

// The convenience forms that return new objects (one allocation each).
void BM_HexTextRoundTripFresh(benchmark::State& state) {
    const Array bytes = hexTextBytes(kTelegram20);
    const long before = g_allocations.load();
    for (auto _ : state) {
        // Deliberately builds a new text and a new Array each time, so the counter shows the cost
        // of the convenience forms against the reusing loop above.
        const Array back = hexTextBytes(toHexText(bytes.span()));
        benchmark::DoNotOptimize(back.data());
    }
    state.counters["allocs/iter"] =
        benchmark::Counter(static_cast<double>(g_allocations.load() - before), benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_QorRoundTrip);
BENCHMARK(BM_EqorRoundTrip);
BENCHMARK(BM_WumRoundTrip);
BENCHMARK(BM_HexTextRoundTrip);
BENCHMARK(BM_HexTextRoundTripFresh);

}  // namespace
}  // namespace quelnet

// Supplies main(), which runs the benchmarks registered above during static initialisation.
BENCHMARK_MAIN();
