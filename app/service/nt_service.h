#pragma once
// The service framework. It runs one verb of the command line: run as a
// service under systemd, start/pause/continue/stop it through systemctl,
// install or remove its unit, run the service logic in the console, or show
// the usage. A derived class supplies the run body and the control handlers.
//
// Under systemd, status reports become sd_notify messages (READY=1, STATUS=,
// STOPPING=1, WATCHDOG=1), events go to the journal, and control requests
// arrive as signals (see controlForSignal).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/service/command_line_info.h"
#include "app/service/control_signals.h"
#include "app/service/service_reporter.h"

namespace quelnet {

enum class ServiceState : int {
    Stopped = 1,
    StartPending = 2,
    StopPending = 3,
    Running = 4,
    ContinuePending = 5,
    PausePending = 6,
    Paused = 7,
};

// Controls the service accepts.
inline constexpr std::uint32_t kAcceptStop = 0x1;
inline constexpr std::uint32_t kAcceptPauseContinue = 0x2;

// Control requests; 128 to 255 are user-defined.
inline constexpr std::uint32_t kControlStop = 1;
inline constexpr std::uint32_t kControlPause = 2;
inline constexpr std::uint32_t kControlContinue = 3;
inline constexpr std::uint32_t kControlInterrogate = 4;
inline constexpr std::uint32_t kFirstUserControl = 128;
inline constexpr std::uint32_t kLastUserControl = 255;

// Event identifiers.
inline constexpr std::uint32_t kEventStarted = 0x40000001;
inline constexpr std::uint32_t kEventInstalled = 0x40000002;
inline constexpr std::uint32_t kEventStopped = 0x40000003;
inline constexpr std::uint32_t kEventPaused = 0x40000004;
inline constexpr std::uint32_t kEventContinued = 0x40000005;
inline constexpr std::uint32_t kEventUserRequest = 0x40000011;

inline constexpr const char* kServiceUsage =
    "Quelnet\nUsage: testsrv [ -install | -uninstall | -remove | -start | -pause | -continue | -stop | -help | -? ]\n";

// The control request a signal carries, if any:
//   SIGTERM, SIGINT             stop
//   SIGHUP                      interrogate (in the console: stop, the terminal closed)
//   SIGUSR1 / SIGUSR2           pause / continue
//   SIGRTMIN with a sigqueue value of 128 to 255: that user-defined control
std::optional<std::uint32_t> controlForSignal(const ControlSignal& s, bool console);

// "Running", "Paused", "Stop pending", ...
const char* serviceStateText(ServiceState state);

class CNTService {
public:
    // `reporter` defaults to systemd.
    CNTService(std::string serviceName, std::string displayName, std::uint32_t controlsAccepted,
               std::string description, std::shared_ptr<ServiceReporter> reporter = nullptr);
    virtual ~CNTService();
    CNTService(const CNTService&) = delete;
    CNTService& operator=(const CNTService&) = delete;

    // Takes service name, display name and description given on the command line.
    void applyCommandLine(const CNTServiceCommandLineInfo& info);
    // Runs the verb; the result is the exit code.
    int ProcessShellCommand(const CNTServiceCommandLineInfo& info);

    // Sets and reports the state; -1 keeps the previous check point or wait hint.
    void ReportStatus(ServiceState state, int checkPoint = -1, int waitHint = -1);
    // One entry in the system log.
    void ReportEvent(std::uint32_t id, std::string_view text);
    // Keep-alive for the manager's watchdog; cheap enough for every loop
    // iteration. `progress`, when given, is a counter of the work the
    // service exists for: a keep-alive goes out only once it has moved on
    // since the last one, so work that hangs lets the watchdog restart us.
    void keepAlive(std::optional<std::uint64_t> progress = std::nullopt);
    // Acts on one control request, then reports the current status again.
    void handleControl(std::uint32_t control);

    const std::string& serviceName() const { return serviceName_; }
    const std::string& displayName() const { return displayName_; }
    const std::string& description() const { return description_; }
    ServiceState currentState() const { return state_.load(); }

protected:
    // The run body; the service ends when it returns.
    virtual void Run() = 0;
    virtual void OnStop() {}
    virtual void OnPause() {}
    virtual void OnContinue() {}
    virtual void OnUserDefinedRequest(std::uint32_t control) { (void)control; }
    // Appended to the status text, in parentheses, when not empty.
    virtual std::string statusDetail() const { return {}; }

private:
    int runService(bool console);
    void reportLocked(ServiceState state, int checkPoint, int waitHint);
    int setServiceToStatus(const CNTServiceCommandLineInfo& info);
    int install(const CNTServiceCommandLineInfo& info);
    int uninstall(const CNTServiceCommandLineInfo& info);
    int fail(const CNTServiceCommandLineInfo& info, int message, int code, const std::string& errorText);
    void showResult(const CNTServiceCommandLineInfo& info, const std::string& text);

    std::string serviceName_, displayName_, description_;
    std::uint32_t controlsAccepted_;
    bool allowNameChange_ = true;
    bool allowDisplayNameChange_ = true;
    bool allowDescriptionChange_ = true;
    std::shared_ptr<ServiceReporter> reporter_;

    std::mutex statusLock_;
    std::atomic<ServiceState> state_{ServiceState::Stopped};
    int checkPoint_ = 0;
    int waitHint_ = 0;
    std::atomic<bool> notifyManager_{false};
    std::chrono::microseconds watchdog_{0};
    std::chrono::steady_clock::time_point lastKeepAlive_{};
    std::optional<std::uint64_t> lastProgress_;
};

// Whether a keep-alive is due: half the watchdog interval has passed since
// the last one and the progress counter (when there is one) differs from
// its value then.
bool keepAliveDue(std::chrono::steady_clock::duration sinceLast, std::chrono::microseconds interval,
                  std::optional<std::uint64_t> progress, std::optional<std::uint64_t> lastProgress);

}  // namespace quelnet
