#pragma once
// The time switch: the plans, their reloads, the per-device switch step and the vacation pump.
#include <cstdint>

#include "gateway/my_thread.h"
#include "timeswitch/plan_model.h"

namespace quelnet {

class CDoorInfo;
class QuelnetComm;

class TimerSwitch {
public:
    explicit TimerSwitch(QuelnetComm& comm) : comm_(comm) {}
    TimerSwitch(const TimerSwitch&) = delete;
    TimerSwitch& operator=(const TimerSwitch&) = delete;

    // The plans every device record points to.
    PlanMaps& plans() { return plans_; }
    // Connect, before the device table is loaded: the reload interval of the
    // plans (setting `Plan2LoadInterval`).
    void configure(int plan2LoadInterval) { plan2LoadInterval_ = plan2LoadInterval; }
    // Connect, after the device table: the settings lines and, when
    // `vacationOn` is 1, the vacation pump.
    void start(int vacationOn);
    void stopPump() { vacationPump_.stop(); }
    // The send thread's step.
    void step();
    void logSettings();

private:
    void vacationPumpBody(MyThread& thread);
    void switchDevice(CDoorInfo& device, std::int64_t now);

    QuelnetComm& comm_;
    MyThread vacationPump_{"EvVacationPump"};
    PlanMaps plans_;
    int plan2LoadInterval_ = 20;
    std::int64_t lastPlanReload_ = 0;
};

}  // namespace quelnet
