#include "service/FlashWriterLock.h"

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

#ifdef _WIN32

namespace {
// Every program of the controller that writes the flash asks for this name.
constexpr wchar_t kLockName[] = L"Cormadil.FlashWriter";
const wchar_t* theLockName = kLockName;
}  // namespace

void UseFlashWriterLockName(const wchar_t* name) { theLockName = name != nullptr ? name : kLockName; }

FlashWriterLock::FlashWriterLock() : mutex_(CreateMutexW(nullptr, FALSE, theLockName))
{
    if (mutex_ == nullptr)
        return;
    // An abandoned lock belonged to a program that ended mid-way (on the
    // device only a restart ends one so): the flash is nobody's now.
    const DWORD waited = WaitForSingleObject(mutex_, 0);
    held_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
}

FlashWriterLock::~FlashWriterLock()
{
    if (held_)
        ReleaseMutex(mutex_);
    if (mutex_ != nullptr)
        CloseHandle(mutex_);
}

#else

// The host build (tests and benchmarks on a PC) locks a file instead: the
// kernel gives the lock back when the process ends, as Windows does with an
// abandoned mutex.
FlashWriterLock::FlashWriterLock()
{
    const char* folder = std::getenv("TMPDIR");
    const std::string path = std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp")
                             + "/cormadil-flash-writer.lock";
    file_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    held_ = file_ >= 0 && flock(file_, LOCK_EX | LOCK_NB) == 0;
}

FlashWriterLock::~FlashWriterLock()
{
    if (file_ >= 0)
        close(file_);
}

#endif

}  // namespace service
