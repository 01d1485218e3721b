/*
 * Drives the gateway inside the service framework. After a start-up wait it connects the gateway
 * object, then loops: it runs the event loop, sends keep-alives and follows pause and continue
 * until a stop is wanted. Control requests come in on another thread, where the handlers leave
 * their result in atomics; the loop looks at these once a turn and does the connecting and
 * disconnecting itself.
 */
#include "app/service/my_service.h"

#include <chrono>
#include <thread>

#include "base/messages.h"
#include "base/settings.h"
#include "base/text_output.h"
#include "gateway/quelnet_comm.h"

namespace quelnet {
namespace {

using namespace std::chrono_literals;

constexpr int kRetryCountdown = 100;  // x (20 ms + 10 ms): a failed start is retried about every 3 s

}  // namespace

CMyService::CMyService(QuelnetComm& comm, std::string serviceName, std::string displayName,
                       std::shared_ptr<ServiceReporter> reporter)
    : CNTService(std::move(serviceName), std::move(displayName), kAcceptStop | kAcceptPauseContinue,
                 kServiceDescription, std::move(reporter)),
      comm_(comm) {}

void CMyService::OnUserDefinedRequest(std::uint32_t control) {
    // The value wraps around like the 32-bit field it is.
    std::int32_t value = userValue_.load();
    // Doubling goes through unsigned because signed overflow is undefined: 1000 becomes 2000, and
    // 1073741824 becomes -2147483648. Halving truncates toward zero, so 1 becomes 0 and stays
    // there.
    value = control < 201 ? static_cast<std::int32_t>(static_cast<std::uint32_t>(value) * 2u) : value / 2;
    userValue_ = value;
    ReportEvent(kEventUserRequest, format("%d", value));
}

std::string CMyService::statusDetail() const { return format("user value %d", userValue_.load()); }

void CMyService::Run() {
    if (getSettingInt("Console") == 1) return;
    // The hint of 1100 ms is a little longer than the sleep that follows, so the manager's start
    // timeout is extended past it.
    ReportStatus(ServiceState::StartPending, 1, 1100);
    std::this_thread::sleep_for(1000ms);
    ReportStatus(ServiceState::Running);

    int rc = comm_.connect();
    int countdown = kRetryCountdown;
    bool wasPaused = false;
    while (!wantStop()) {
        // A failed start is retried for ever, but not while paused.
        if (rc < 0 && !wasPaused) {
            if (countdown > 0) {
                std::this_thread::sleep_for(20ms);
                --countdown;
            } else {
                rc = comm_.connect();
                countdown = kRetryCountdown;
            }
        }
        if (rc == 1) {
            AddText(8116);
            ReportEvent(kEventStarted, std::string(messageText(8116)) + getSetting("Path"));
            // Clearing the 1 announces a successful start once; 0 also keeps the loop out of the
            // retry branch.
            rc = 0;
        }
        // Delivers the channels' notifications; waits 10 ms.
        comm_.eventLoop().runFor(10ms);
        // While the send thread runs, its progress earns the keep-alive.
        keepAlive(comm_.sendThreadRunning() ? std::optional<std::uint64_t>(comm_.sendProgress()) : std::nullopt);

        comm_.actOnRunState();

        // Read once, so that the comparison, the stored copy and the branch agree even if the
        // control thread changes the flag meanwhile.
        const bool nowPaused = paused();
        if (nowPaused != wasPaused) {
            wasPaused = nowPaused;
            if (nowPaused) {
                ReportStatus(ServiceState::Paused);
                AddText(8111);
                ReportEvent(kEventPaused, messageText(8111));
                comm_.disconnect();
            } else {
                ReportStatus(ServiceState::Running);
                ReportEvent(kEventContinued, messageText(8112));
                comm_.connect();
                AddText(8112);
            }
        }
    }

    ReportStatus(ServiceState::StopPending, 1, 1100);
    AddText(8114);
    ReportEvent(kEventStopped, messageText(8114));
    comm_.disconnect();
}

}  // namespace quelnet
