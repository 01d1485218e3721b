// Datagrams on the XPort configuration port: the reply dispatch with jobs
// waiting at three addresses. The first input byte picks the sender.
#include "fuzz/xport_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quelnet;
    if (size == 0) return 0;
    static const char* const senders[] = {"10.77.0.2", "10.77.0.3", "10.77.0.4", "10.77.0.9"};
    fuzz::XportSink sink;
    XportJobs jobs;
    jobs.take({1, " 01 0A 4D 00 02 E0", 1}, 0, sink);
    jobs.take({2, " 01 0A 4D 00 03 FA 0A 4D 00 07", 1}, 0, sink);
    jobs.take({3, " 01 0A 4D 00 04 FC 0A 4D 00 08", 1}, 0, sink);
    jobs.run(sink);
    const std::string sender = senders[data[0] % 4];
    const std::span<const std::uint8_t> datagram(data + 1, size - 1);
    const XportReply kind = classifyXportReply(datagram);
    const bool handled = jobs.dispatch(sender, datagram, sink);
    if (kind == XportReply::NotHandled && handled) std::abort();
    if (kind == XportReply::TooShort && handled) std::abort();
    if (jobs.adapterCount() > 1) std::abort();
    jobs.expire(kXportJobTimeoutMs, sink);
    return 0;
}
