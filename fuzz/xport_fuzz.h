#pragma once
// The world of the XPort job core for the fuzz targets: every action
// succeeds and is checked for what the core promises of it.
#include <cstdlib>

#include "transport/lan/xport/xport_jobs.h"

namespace quelnet::fuzz {

struct XportSink : XportActions {
    bool sendOk = true;
    bool sendDatagram(const std::string& ip, std::span<const std::uint8_t> d, int) override {
        // A job's datagram always starts with its three zero bytes.
        if (ip.empty() || d.size() < 3 || d[0] || d[1] || d[2]) std::abort();
        return sendOk;
    }
    void startPing(const std::string&, int timeoutMs) override {
        if (timeoutMs < 0 || timeoutMs > 255 * 1000) std::abort();
    }
    void writeAnswer(int, std::span<const std::uint8_t> a) override {
        if (a.empty()) std::abort();
    }
    void storeAdapter(const XportRecord& r) override {
        if (r.mac.size() != 17 || r.recordText().size() != 26 * 3) std::abort();
    }
    void sentLine(const std::string&) override {}
    void receivedLine(const std::string&) override {}
    void reportLine(const std::string&) override {}
    bool lineAllowed(std::string_view, std::string&) override { return true; }
    int lanDebugParam() override { return -1; }
    int lanDebugSetting() override { return 4; }
    std::string computerName() override { return "fuzz"; }
};

}  // namespace quelnet::fuzz
