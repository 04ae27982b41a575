#pragma once

// One writer of the flash at a time, across every program of the controller:
// a technician at the screen and a script started over Telnet, or two copies
// started at boot, must never erase and program the same chips at once. The
// lock is system-wide and named; it is taken without waiting, so a second
// writer learns at once that it must not start, and is given back when the
// object goes. A program that ends while holding it (a restart, a crash)
// leaves it free for the next.
namespace service {

class FlashWriterLock {
public:
    FlashWriterLock();
    ~FlashWriterLock();
    FlashWriterLock(const FlashWriterLock&) = delete;
    FlashWriterLock& operator=(const FlashWriterLock&) = delete;

    // False when another program writes the flash now.
    bool Held() const { return held_; }

private:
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
