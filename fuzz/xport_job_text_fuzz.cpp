// Job texts of Send_Service rows: parsed, taken into the job map and run
// through one pass, a ping end and the time-out.
#include <string_view>

#include "fuzz/xport_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quelnet;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const XportJobText parsed = parseXportJobText(text);
    if (parsed.status == XportJobText::Status::Ok) {
        if (parsed.datagram.size() < 3 || parsed.target.size() > 15) std::abort();
        if (parsed.pingSeconds < 0 || parsed.pingSeconds > 255) std::abort();
    }
    fuzz::XportSink sink;
    sink.sendOk = size % 2 == 0;
    XportJobs jobs;
    const auto taken = jobs.take({7, std::string(text), 1}, 0, sink);
    if ((taken == XportJobs::Take::Taken) != (parsed.status == XportJobText::Status::Ok)) std::abort();
    jobs.run(sink);
    if (taken == XportJobs::Take::Taken) jobs.pingEnded(parsed.target, static_cast<int>(size % 3) - 1);
    jobs.run(sink);
    jobs.expire(kXportJobTimeoutMs, sink);
    // Every job has ended after its time-out.
    if (taken == XportJobs::Take::Taken && jobs.job(parsed.target)->busy) std::abort();
    return 0;
}
