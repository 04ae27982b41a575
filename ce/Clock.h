#pragma once

#include <windows.h>

namespace ce {

// Every pause of the program goes through one clock, so tests can record
// the pauses instead of sleeping.
class Clock {
public:
    virtual ~Clock() = default;
    virtual void Pause(DWORD milliseconds) = 0;
};

void UseClock(Clock* clock);  // null: the real clock
void Pause(DWORD milliseconds);

}  // namespace ce
