// The time switch: reloads the plans, tests every taking-part device against
// its plan and queues its unlock or lock command when the decision changes.
// Runs on the send thread. The vacation pump is its own worker thread.
#include <cstdio>

#include "base/messages.h"
#include "base/settings.h"
#include "gateway/quelnet_comm.h"
#include "platform/thread_name.h"

namespace quelnet {

namespace {
constexpr int kUnlockValue = 3;
constexpr int kLockValue = 4;
constexpr int kTimeSwitchSource = 256;
constexpr const char* kUnlockCommand = " 04 00";
constexpr const char* kLockCommand = " 08 00";

// Thread state of the vacation pump beyond MyThread's own values.
constexpr int kPauseRequested = 3;
}  // namespace

void QuelnetComm::logTimerSwitchSettings() {
    if (getSettingInt("Timerswitch") != 0) {
        AddText(formatMessage(9020, plan2LoadInterval_));
        AddText(formatMessage(9021, getSettingInt("TimerswitchLoadTime")));
        AddText(formatMessage(9023, getSettingInt("TimerswitchTestTime")));
    } else {
        AddText(9022);
    }
}

void QuelnetComm::startTimeSwitch() {
    lastPlanReload_ = 0;
    logTimerSwitchSettings();
    if (vacationOn_ == 1) vacationPump_.start([this](MyThread& thread) { vacationPumpBody(thread); });
}

void QuelnetComm::vacationPumpBody(MyThread& thread) {
    nameThisThread("qn-vacation");
    thread.setState(MyThread::kRunning);
    for (;;) {
        thread.waitEvent(std::chrono::milliseconds(1000));
        if (thread.state() == kPauseRequested) {
            thread.setState(MyThread::kSuspended);
            // Resumed (or asked to stop) from outside.
            while (thread.state() == MyThread::kSuspended) thread.waitEvent(std::chrono::milliseconds(1000));
        }
        AddTextNoDb("teste Ferien");
        if (thread.state() == MyThread::kStopping) break;
    }
}

void QuelnetComm::switchDevice(CDoorInfo& device, std::int64_t now) {
    TimeSwitchState& state = device.timeSwitch;
    if (state.reloadDue(now)) {
        db_.loadDevicePlans(state);
        state.lastReload = now;
    }
    if (!state.takesPart() || !state.testDue(now)) return;
    state.lastTest = now;
    const Clock::time_point at = Clock::now();
    // A switch counts only when its command row was written; otherwise the
    // state stays and the next test tries again (the cause is logged).
    if (state.shouldUnlock(at)) {
        if (!db_.updateDoorPanelParam(device, kUnlockValue)) return;
        state.switchState = TimeSwitchState::kUnlocked;
        AddText(formatMessage(9017, state.address));
        db_.logCommand(device, kUnlockCommand, kTimeSwitchSource);
    } else if (state.shouldLock(at)) {
        if (!db_.updateDoorPanelParam(device, kLockValue)) return;
        state.switchState = TimeSwitchState::kLocked;
        AddText(formatMessage(9018, state.address));
        db_.logCommand(device, kLockCommand, kTimeSwitchSource);
    }
}

void QuelnetComm::timerSwitch() {
    if (!dbConnected_ || !channelsOpen_ || getSettingInt("Timerswitch") == 0) return;
    const std::int64_t now = Clock::seconds();
    if (intervalElapsed(now, lastPlanReload_, plan2LoadInterval_)) {
        lastPlanReload_ = now;
        if (db_.loadPlans(plans_)) AddText(9016);
    }
    for (int i = 0; i < deviceCount(); ++i) {
        // Receive hand-offs change the same device fields.
        GatewayLock lock(ackMutex_);
        if (!lock.owns()) {
            std::printf("timerSwitch()--ACK_MUTEX_WAIT_TIMEOUT\n");
            continue;
        }
        switchDevice(device(i), now);
    }
}

}  // namespace quelnet
