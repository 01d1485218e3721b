/*
 * Fills a caller's buffer with random bytes from the kernel, continuing after short reads, and
 * completes just the part still unfilled from std::random_device.
 */
#include "transport/lan/random_bytes.h"

#include <sys/random.h>

#include <cerrno>
#include <random>

namespace quelnet {

void fillRandom(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            // A signal interrupted the call before it delivered anything, so the same request is
            // repeated.
            continue;
        } else {
            break;
        }
    }
    if (done == out.size()) return;
    std::random_device device;
    for (; done < out.size(); ++done) out[done] = static_cast<std::uint8_t>(device());
}

}  // namespace quelnet
