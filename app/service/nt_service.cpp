/*
 * Runs the chosen verb and, for the run verbs, hosts the derived class's Run body between setting
 * up the control signals and the final Stopped report. Signals are turned into control numbers and
 * handled on the signal thread while Run works on the caller's thread, so the two meet in the
 * atomic state and under statusLock_. Status changes from both sides pass through reportLocked,
 * which builds the manager's message; keepAlive adds watchdog messages between them.
 */
#include "app/service/nt_service.h"

#include "app/directories.h"

#include <signal.h>

#include <cstdio>

namespace quelnet {
namespace {

// A pending state keeps its check point and wait hint in reportLocked, and makes handleControl
// hold back pause, continue and user-defined controls.
bool isPending(ServiceState s) {
    return s == ServiceState::StartPending || s == ServiceState::StopPending || s == ServiceState::ContinuePending ||
           s == ServiceState::PausePending;
}

}  // namespace

std::optional<std::uint32_t> controlForSignal(const ControlSignal& s, bool console) {
    if (s.signo == SIGTERM || s.signo == SIGINT) return kControlStop;
    if (s.signo == SIGHUP) return console ? kControlStop : kControlInterrogate;
    if (s.signo == SIGUSR1) return kControlPause;
    if (s.signo == SIGUSR2) return kControlContinue;
    // The code check matters because a signal sent with plain kill carries no value to read. A
    // queued 130 becomes control 130; a queued 100 is outside 128 to 255 and gives no control.
    if (s.signo == SIGRTMIN && s.code == SI_QUEUE && s.value >= static_cast<int>(kFirstUserControl) &&
        s.value <= static_cast<int>(kLastUserControl))
        return static_cast<std::uint32_t>(s.value);
    return std::nullopt;
}

const char* serviceStateText(ServiceState state) {
    switch (state) {
        case ServiceState::Stopped: return "Stopped";
        case ServiceState::StartPending: return "Start pending";
        case ServiceState::StopPending: return "Stop pending";
        case ServiceState::Running: return "Running";
        case ServiceState::ContinuePending: return "Continue pending";
        case ServiceState::PausePending: return "Pause pending";
        case ServiceState::Paused: return "Paused";
    }
    return "";
}

CNTService::CNTService(std::string serviceName, std::string displayName, std::uint32_t controlsAccepted,
                       std::string description, std::shared_ptr<ServiceReporter> reporter)
    : serviceName_(std::move(serviceName)),
      displayName_(std::move(displayName)),
      description_(std::move(description)),
      controlsAccepted_(controlsAccepted),
      reporter_(reporter ? std::move(reporter) : std::make_shared<SystemdReporter>()) {}

CNTService::~CNTService() = default;

// An empty field means the option was not given and leaves the constructor's value in place.
void CNTService::applyCommandLine(const CNTServiceCommandLineInfo& info) {
    if (allowNameChange_ && !info.serviceName.empty()) serviceName_ = info.serviceName;
    if (allowDisplayNameChange_ && !info.displayName.empty()) displayName_ = info.displayName;
    if (allowDescriptionChange_ && !info.description.empty()) description_ = info.description;
}

int CNTService::ProcessShellCommand(const CNTServiceCommandLineInfo& info) {
    switch (info.verb) {
        case ServiceVerb::RunAsService: return runService(false);
        case ServiceVerb::Start:
        case ServiceVerb::Pause:
        case ServiceVerb::Continue:
        case ServiceVerb::Stop: return setServiceToStatus(info);
        case ServiceVerb::Install: return install(info);
        case ServiceVerb::Uninstall: return uninstall(info);
        case ServiceVerb::DebugService: return runService(true);
        case ServiceVerb::ShowHelp:
            std::fputs(kServiceUsage, stdout);
            std::fputs(kDirectoryUsage, stdout);
            std::fflush(stdout);
            return 0;
    }
    return 0;
}

// Verb 0 under systemd, verb 7 in the console: the same run body; in the
// console nothing is reported to a manager.
int CNTService::runService(bool console) {
    // Both fields are set before the signal thread starts, because a control may arrive at once
    // and its status report reads them.
    notifyManager_ = !console;
    watchdog_ = console ? std::chrono::microseconds(0) : reporter_->watchdogInterval();
    ControlSignals controls;
    const int rc = controls.start({SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2, SIGRTMIN},
                                  [this, console](const ControlSignal& s) {
                                      // This runs on the signal thread, at the same time as Run,
                                      // so the On... handlers must share data with Run in a
                                      // thread-safe way.
                                      if (const auto control = controlForSignal(s, console)) handleControl(*control);
                                  });
    if (rc != 0) return rc;
    Run();
    // Sent while notifyManager_ is still set; clearing the flag first would keep the final status
    // from the manager.
    ReportStatus(ServiceState::Stopped);
    controls.stop();
    notifyManager_ = false;
    return 0;
}

void CNTService::ReportStatus(ServiceState state, int checkPoint, int waitHint) {
    std::lock_guard lock(statusLock_);
    reportLocked(state, checkPoint, waitHint);
}

// The caller holds statusLock_. The state is stored even when nobody is notified, so
// currentState() is also right in the console.
void CNTService::reportLocked(ServiceState state, int checkPoint, int waitHint) {
    state_ = state;
    if (checkPoint != -1) checkPoint_ = checkPoint;
    if (waitHint != -1) waitHint_ = waitHint;
    const bool pending = isPending(state);
    // Settled states carry no progress, so a later report with -1 cannot bring back an old hint.
    if (!pending) checkPoint_ = waitHint_ = 0;
    if (!notifyManager_) return;

    std::string message;
    if (state == ServiceState::Running) message += "READY=1\n";
    if (state == ServiceState::StopPending) message += "STOPPING=1\n";
    // The hint is in milliseconds and systemd wants microseconds: 1100 becomes 1100000. The LL
    // factor keeps the product from overflowing an int.
    if (pending && waitHint_ > 0) message += "EXTEND_TIMEOUT_USEC=" + std::to_string(waitHint_ * 1000LL) + "\n";
    if (watchdog_.count() > 0) {
        message += "WATCHDOG=1\n";
        // A status report doubles as a keep-alive, so the wait for the next one starts again here.
        lastKeepAlive_ = std::chrono::steady_clock::now();
    }
    message += std::string("STATUS=") + serviceStateText(state);
    // statusDetail() runs with statusLock_ held and must not call ReportStatus or keepAlive, which
    // would lock the same non-recursive mutex again.
    if (const std::string detail = statusDetail(); !detail.empty()) message += " (" + detail + ")";
    reporter_->notify(message);
}

bool keepAliveDue(std::chrono::steady_clock::duration sinceLast, std::chrono::microseconds interval,
                  std::optional<std::uint64_t> progress, std::optional<std::uint64_t> lastProgress) {
    // With an interval of 30 s nothing is due at 14 s. At 15 s a counter still at its last value
    // of 7 holds the keep-alive back and 8 lets it go; if either value is absent, time alone
    // decides.
    if (interval.count() <= 0 || sinceLast < interval / 2) return false;
    return !progress || !lastProgress || *progress != *lastProgress;
}

void CNTService::keepAlive(std::optional<std::uint64_t> progress) {
    if (watchdog_.count() <= 0 || !notifyManager_) return;
    std::lock_guard lock(statusLock_);
    const auto now = std::chrono::steady_clock::now();
    if (!keepAliveDue(now - lastKeepAlive_, watchdog_, progress, lastProgress_)) return;
    lastKeepAlive_ = now;
    // Stored only when a keep-alive goes out, so the next comparison is with the counter as it
    // stood then, not at the last call.
    lastProgress_ = progress;
    reporter_->notify("WATCHDOG=1");
}

void CNTService::ReportEvent(std::uint32_t id, std::string_view text) { reporter_->event(serviceName_, id, text); }

void CNTService::handleControl(std::uint32_t control) {
    // While a state change is pending only a stop is taken: systemd stops a
    // service whenever it wants to, and a stop that is refused ends in SIGKILL.
    const bool pending = isPending(state_);
    if (control == kControlStop) {
        if (controlsAccepted_ & kAcceptStop) OnStop();
    } else if (control == kControlPause || control == kControlContinue) {
        if ((controlsAccepted_ & kAcceptPauseContinue) && !pending) control == kControlPause ? OnPause() : OnContinue();
    } else if (control >= kFirstUserControl && control <= kLastUserControl) {
        if (!pending) OnUserDefinedRequest(control);
    }
    // Locked only after the handler has returned, so a handler may itself report a status. The
    // report shows the state as it is now: after a pause request that can still be Running, until
    // the run body acts on the flag.
    std::lock_guard lock(statusLock_);
    reportLocked(state_, -1, -1);
}

}  // namespace quelnet
