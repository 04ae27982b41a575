#include "service/FlashWriterLock.h"

#include <atomic>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#endif

namespace service {

namespace {
// The holder in this process, whichever thread it is on. The system's lock
// alone does not keep two holders of one process apart on the device: a
// mutex's owning thread may take it again.
std::atomic<bool> theHolderHere{false};
// Set while this thread's holder lends the lock to the operations it runs.
thread_local bool theLenderOnThisThread = false;
}  // namespace

FlashWriterLock::FlashWriterLock()
{
    if (theLenderOnThisThread)
        held_ = borrowed_ = true;
    else
        held_ = TryTake();
}

FlashWriterLock::FlashWriterLock(LendToOperations)
{
    held_ = TryTake();
    lends_ = held_;
    if (lends_)
        theLenderOnThisThread = true;
}

FlashWriterLock::FlashWriterLock(const std::function<void()>& whileWaiting)
{
    if (theLenderOnThisThread) {
        held_ = borrowed_ = true;
        return;
    }
    while (!(held_ = TryTake()))
        whileWaiting();
}

#ifdef _WIN32

namespace {
// Every program of the controller that writes the flash asks for this name.
constexpr wchar_t kLockName[] = L"Cormadil.FlashWriter";
const wchar_t* theLockName = kLockName;
}  // namespace

void UseFlashWriterLockName(const wchar_t* name) { theLockName = name != nullptr ? name : kLockName; }

bool FlashWriterLock::TryTake()
{
    if (theHolderHere.exchange(true))
        return false;
    if (mutex_ == nullptr)
        mutex_ = CreateMutexW(nullptr, FALSE, theLockName);
    // An abandoned lock belonged to a program that ended mid-way (on the
    // device only a restart ends one so): the flash is nobody's now.
    const DWORD waited = mutex_ != nullptr ? WaitForSingleObject(mutex_, 0) : WAIT_FAILED;
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED)
        return true;
    theHolderHere = false;
    return false;
}

FlashWriterLock::~FlashWriterLock()
{
    if (lends_)
        theLenderOnThisThread = false;
    if (heldUntilProcessEnds_)
        return;
    if (held_ && !borrowed_) {
        ReleaseMutex(mutex_);
        theHolderHere = false;
    }
    if (mutex_ != nullptr)
        CloseHandle(mutex_);
}

#else

// The host build (tests and benchmarks on a PC) locks a file instead: the
// kernel gives the lock back when the process ends, as Windows does with an
// abandoned mutex.
bool FlashWriterLock::TryTake()
{
    if (theHolderHere.exchange(true))
        return false;
    if (file_ < 0) {
        const char* folder = std::getenv("TMPDIR");
        const std::string path = std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp")
                                 + "/cormadil-flash-writer.lock";
        file_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    }
    if (file_ >= 0 && flock(file_, LOCK_EX | LOCK_NB) == 0)
        return true;
    theHolderHere = false;
    return false;
}

FlashWriterLock::~FlashWriterLock()
{
    if (lends_)
        theLenderOnThisThread = false;
    if (heldUntilProcessEnds_)
        return;
    if (file_ >= 0)
        close(file_);
    if (held_ && !borrowed_)
        theHolderHere = false;
}

#endif

}  // namespace service
