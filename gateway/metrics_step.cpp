// The gateway's side of the operating counters: the HTTP endpoint that
// serves them, the device gauges and the periodic summary line.
#include "gateway/metrics_step.h"

#include <array>

#include "base/messages.h"
#include "base/settings.h"
#include "gateway/quelnet_comm.h"
#include "platform/clock.h"

namespace quelnet {

// Both times are reset before the port is looked at, so a call while the endpoint is already open,
// or with no port set, still restarts the summary interval and has the next step refresh the
// gauges.
void MetricsStep::start() {
    lastSummary_ = Clock::seconds();
    lastGaugeSecond_ = 0;
    const int port = getSettingInt("MetricsPort");
    if (port <= 0 || endpoint_.running()) return;
    const std::string address = getSetting("MetricsAddress");
    std::string error;
    if (endpoint_.start(address, port, error))
        comm_.AddText(format("Metriken unter http://%s:%d/metrics.", address.c_str(), endpoint_.port()));
    else
        comm_.AddText(format("Metriken: %s:%d nicht geöffnet (%s).", address.c_str(), port, error.c_str()));
}

void MetricsStep::step() {
    const std::int64_t now = Clock::seconds();
    // Compared for inequality, so a clock set back refreshes the gauges too. The second is noted
    // before the lock is tried: if the mutex can't be had, the old gauge values stay and this step
    // also skips the summary line.
    if (now != lastGaugeSecond_) {
        lastGaugeSecond_ = now;
        std::array<std::array<std::int64_t, metrics::kDevices>, metrics::kChannels> online{}, offline{};
        {
            GatewayLock lock(comm_.ackMutex());
            if (!lock.owns()) return;
            for (int i = 0; i < comm_.deviceCount(); ++i) {
                const CDoorInfo& d = comm_.device(i);
                const auto c = static_cast<std::size_t>(comm_.channelIdOf(d));
                const auto k = static_cast<std::size_t>(d.protocol());
                ++(d.offlineMarked ? offline : online)[c][k];
            }
        }
        // Every pair is written, zeros included; otherwise the last device to leave a channel
        // would stay counted there.
        for (std::size_t c = 0; c < metrics::kChannels; ++c)
            for (std::size_t k = 0; k < metrics::kDevices; ++k) {
                metrics::set(metrics::registry().telegrams(c, k).online, online[c][k]);
                metrics::set(metrics::registry().telegrams(c, k).offline, offline[c][k]);
            }
    }
    const int interval = getSettingInt("StatisticInterval");
    // A clock that went back starts the interval anew.
    if (interval <= 0) return;
    // With an interval of 60 and the last line at 1000, a clock now at 400 gives the next line at
    // 460, not at 1060.
    if (now < lastSummary_) lastSummary_ = now;
    if (now - lastSummary_ < interval) return;
    lastSummary_ = now;
    comm_.AddText(metrics::registry().summaryLine());
}

}  // namespace quelnet
