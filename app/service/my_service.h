#pragma once
// The gateway's service: the run body that drives the gateway core object
// under the service framework, and its stop, pause, continue and
// user-defined control handlers.
#include <atomic>
#include <cstdint>

#include "app/service/nt_service.h"

namespace quelnet {

class QuelnetComm;

inline constexpr const char* kServiceDescription = "Communication Software for Palvero-Basic";

class CMyService : public CNTService {
public:
    // `comm` is the gateway object the run body drives; it must not be connected yet.
    CMyService(QuelnetComm& comm, std::string serviceName, std::string displayName,
               std::shared_ptr<ServiceReporter> reporter = nullptr);

    std::int32_t userValue() const { return userValue_.load(); }
    bool paused() const { return paused_.load() != 0; }
    bool wantStop() const { return wantStop_.load() != 0; }

protected:
    void Run() override;
    void OnStop() override { wantStop_ = 1; }
    void OnPause() override { paused_ = 1; }
    void OnContinue() override { paused_ = 0; }
    // Codes up to 200 double the user value, higher ones halve it.
    void OnUserDefinedRequest(std::uint32_t control) override;
    std::string statusDetail() const override;

private:
    QuelnetComm& comm_;
    std::atomic<std::int32_t> wantStop_{0};
    std::atomic<std::int32_t> paused_{0};
    std::atomic<std::int32_t> userValue_{1000};
};

}  // namespace quelnet
