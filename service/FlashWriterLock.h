#pragma once

#include <functional>

// One writer of the flash at a time, across every program of the controller
// and within this one: a technician at the screen and a script started over
// Telnet, two copies started at boot, or a restart asked for while an
// operation of this program still runs must never erase, program or restart
// under the same chips at once. The lock is system-wide and named; a holder
// in this process excludes every other holder, in this thread or another, on
// the device (where a named mutex alone would let its owning thread take it
// again) and on the host alike. It is given back when the object goes; a
// program that ends while holding it (a restart, a crash) leaves it free for
// the next.
namespace service {

struct LendToOperations {};

class FlashWriterLock {
public:
    // Takes the lock if it is free now: a second writer learns at once that
    // it must not start.
    FlashWriterLock();
    // Takes the lock, waiting as long as another holder has it: what a
    // restart does, which must wait for a writer to finish rather than cut
    // it off. `whileWaiting` runs between two tries (the first time when the
    // lock was found taken) and is where the caller shows that it waits,
    // keeps its window painted and pauses for a moment.
    explicit FlashWriterLock(const std::function<void()>& whileWaiting);
    // Takes the lock if it is free now, for a caller that keeps it from
    // before its operation until after its restart (a command, whose log
    // line must be written before another program's restart can end it):
    // while the object lives, the operations this thread runs use it
    // instead of taking it a second time. No other holder is let in.
    explicit FlashWriterLock(LendToOperations);
    ~FlashWriterLock();
    FlashWriterLock(const FlashWriterLock&) = delete;
    FlashWriterLock& operator=(const FlashWriterLock&) = delete;

    // False when another holder, in this program or another, has it now.
    bool Held() const { return held_; }

    // Keeps the lock past this object, until the process ends (the system
    // then gives it to the next, as for any holder that ends): a command
    // whose run is over still holds it while its process winds down, so
    // another program's restart cannot end it before its caller has its
    // exit code.
    void HoldUntilProcessEnds() { heldUntilProcessEnds_ = held_ && !borrowed_; }

private:
    bool TryTake();

    bool lends_ = false;
    bool borrowed_ = false;
    bool heldUntilProcessEnds_ = false;

#ifdef _WIN32
    void* mutex_ = nullptr;
#else
    int file_ = -1;
#endif
    bool held_ = false;
};

#ifdef _WIN32
// The lock's name. Test programs that run side by side in one Wine session
// (where a name is one lock for all of them) each give it a name of their
// own; the program never changes it. Null puts the program's name back.
void UseFlashWriterLockName(const wchar_t* name);
#endif

}  // namespace service
