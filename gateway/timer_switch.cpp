// The time switch: reloads the plans, tests every taking-part device against
// its plan and queues its unlock or lock command when the decision changes.
// Runs on the send thread. The vacation pump is its own worker thread.
#include "gateway/timer_switch.h"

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

void TimerSwitch::logSettings() {
    if (getSettingInt("Timerswitch") != 0) {
        comm_.AddText(formatMessage(9020, plan2LoadInterval_));
        comm_.AddText(formatMessage(9021, getSettingInt("TimerswitchLoadTime")));
        comm_.AddText(formatMessage(9023, getSettingInt("TimerswitchTestTime")));
    } else {
        comm_.AddText(9022);
    }
}

void TimerSwitch::start(int vacationOn) {
    lastPlanReload_ = 0;
    logSettings();
    if (vacationOn == 1) vacationPump_.start([this](MyThread& thread) { vacationPumpBody(thread); });
}

void TimerSwitch::vacationPumpBody(MyThread& thread) {
    nameThisThread("qn-vacation");
    thread.setState(MyThread::kRunning);
    for (;;) {
        thread.waitEvent(std::chrono::milliseconds(1000));
        if (thread.state() == kPauseRequested) {
            thread.setState(MyThread::kSuspended);
            // Resumed (or asked to stop) from outside.
            while (thread.state() == MyThread::kSuspended) thread.waitEvent(std::chrono::milliseconds(1000));
        }
        comm_.AddTextNoDb("teste Ferien");
        if (thread.state() == MyThread::kStopping) break;
    }
}

void TimerSwitch::switchDevice(CDoorInfo& device, std::int64_t now) {
    TimeSwitchState& state = device.timeSwitch;
    if (state.reloadDue(now)) {
        comm_.db().loadDevicePlans(state);
        state.lastReload = now;
    }
    if (!state.takesPart() || !state.testDue(now)) return;
    state.lastTest = now;
    const Clock::time_point at = Clock::now();
    // A switch counts only when its command row was written; otherwise the
    // state stays and the next test tries again (the cause is logged).
    if (state.shouldUnlock(at)) {
        if (!comm_.db().updateDoorPanelParam(device, kUnlockValue)) return;
        state.switchState = TimeSwitchState::kUnlocked;
        comm_.AddText(formatMessage(9017, state.address));
        comm_.db().logCommand(device, kUnlockCommand, kTimeSwitchSource);
    } else if (state.shouldLock(at)) {
        if (!comm_.db().updateDoorPanelParam(device, kLockValue)) return;
        state.switchState = TimeSwitchState::kLocked;
        comm_.AddText(formatMessage(9018, state.address));
        comm_.db().logCommand(device, kLockCommand, kTimeSwitchSource);
    }
}

void TimerSwitch::step() {
    if (!comm_.dbConnected() || !comm_.channelsOpen() || getSettingInt("Timerswitch") == 0) return;
    const std::int64_t now = Clock::seconds();
    if (intervalElapsed(now, lastPlanReload_, plan2LoadInterval_)) {
        lastPlanReload_ = now;
        if (comm_.db().loadPlans(plans_)) comm_.AddText(9016);
    }
    for (int i = 0; i < comm_.deviceCount(); ++i) {
        // Receive hand-offs change the same device fields.
        GatewayLock lock(comm_.ackMutex());
        if (!lock.owns()) {
            std::printf("timerSwitch()--ACK_MUTEX_WAIT_TIMEOUT\n");
            continue;
        }
        switchDevice(comm_.device(i), now);
    }
}

void QuelnetComm::timerSwitch() { timerSwitch_.step(); }
void QuelnetComm::logTimerSwitchSettings() { timerSwitch_.logSettings(); }

}  // namespace quelnet
