// The gateway's side of the operating counters: the HTTP endpoint that
// serves them, the device gauges and the periodic summary line.
#include <array>

#include "base/messages.h"
#include "base/settings.h"
#include "gateway/quelnet_comm.h"
#include "platform/clock.h"

namespace quelnet {

void QuelnetComm::startMetrics() {
    lastSummary_ = Clock::seconds();
    lastGaugeSecond_ = 0;
    const int port = getSettingInt("MetricsPort");
    if (port <= 0 || metricsEndpoint_.running()) return;
    const std::string address = getSetting("MetricsAddress");
    std::string error;
    if (metricsEndpoint_.start(address, port, error))
        AddText(format("Metriken unter http://%s:%d/metrics.", address.c_str(), metricsEndpoint_.port()));
    else
        AddText(format("Metriken: %s:%d nicht geöffnet (%s).", address.c_str(), port, error.c_str()));
}

void QuelnetComm::stopMetrics() { metricsEndpoint_.stop(); }

void QuelnetComm::metricsStep() {
    const std::int64_t now = Clock::seconds();
    if (now != lastGaugeSecond_) {
        lastGaugeSecond_ = now;
        std::array<std::array<std::int64_t, metrics::kDevices>, metrics::kChannels> online{}, offline{};
        {
            GatewayLock lock(ackMutex_);
            if (!lock.owns()) return;
            for (int i = 0; i < deviceCount(); ++i) {
                const CDoorInfo& d = device(i);
                const auto c = index(channelIdOf(d));
                const auto k = static_cast<std::size_t>(d.protocol());
                ++(d.offlineMarked ? offline : online)[c][k];
            }
        }
        for (std::size_t c = 0; c < metrics::kChannels; ++c)
            for (std::size_t k = 0; k < metrics::kDevices; ++k) {
                metrics::set(metrics::registry().telegrams(c, k).online, online[c][k]);
                metrics::set(metrics::registry().telegrams(c, k).offline, offline[c][k]);
            }
    }
    const int interval = getSettingInt("StatisticInterval");
    // A clock that went back starts the interval anew.
    if (interval <= 0) return;
    if (now < lastSummary_) lastSummary_ = now;
    if (now - lastSummary_ < interval) return;
    lastSummary_ = now;
    AddText(metrics::registry().summaryLine());
}

}  // namespace quelnet
