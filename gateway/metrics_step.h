#pragma once
// The gateway's operating counters: their HTTP endpoint, the device gauges and the summary line.
#include <cstdint>

#include "platform/metrics.h"
#include "platform/metrics_http.h"

namespace quelnet {

class QuelnetComm;

class MetricsStep {
public:
    explicit MetricsStep(QuelnetComm& comm) : comm_(comm) {}
    MetricsStep(const MetricsStep&) = delete;
    MetricsStep& operator=(const MetricsStep&) = delete;

    // Opens the endpoint (setting `MetricsPort`, none when 0) unless it is
    // open, and starts the interval of the summary line anew.
    void start();
    void stop() { endpoint_.stop(); }
    // The send thread's step: device gauges once a second, the summary line
    // every `StatisticInterval` seconds.
    void step();

private:
    QuelnetComm& comm_;
    MetricsHttpEndpoint endpoint_{[] { return metrics::registry().prometheusText(); }};
    std::int64_t lastGaugeSecond_ = 0;
    std::int64_t lastSummary_ = 0;
};

}  // namespace quelnet
