/*
 * Routes every pause through a replaceable clock that sleeps by default.
 */
#include "ce/Clock.h"

namespace ce {

namespace {

class SleepingClock final : public Clock {
public:
    void Pause(DWORD milliseconds) override { Sleep(milliseconds); }
};

SleepingClock sleepingClock;
Clock* current = &sleepingClock;

}  // namespace

// Null restores the sleeping clock.
void UseClock(Clock* clock) { current = clock ? clock : &sleepingClock; }
void Pause(DWORD milliseconds) { current->Pause(milliseconds); }

}  // namespace ce
