#include "app/ServiceCommand.h"

#include <windows.h>

#include <cstdio>
#include <iterator>
#include <optional>
#include <string>
#include <tuple>

#include "app/CommandWindow.h"
#include "backup/BackupMessages.h"
#include "ce/Path.h"
#include "flash/FlashBus.h"
#include "flash/FlashMap.h"
#include "framework/Application.h"
#include "platform/PlatformLibrary.h"
#include "service/OperationLog.h"
#include "service/Operations.h"
#include "service/OsImageUpdate.h"

namespace {

constexpr char kDefaultLog[] = "\\CompactFlash\\cormadil.log";
// The routines' path buffers, terminator included.
constexpr std::size_t kPathBytes = 100;

constexpr char kBusy[] = "busy: another program is writing the flash";

struct VerbFacts {
    Verb verb;
    const wchar_t* operation; // in the window, before the file
    service::Result (*run)(const char*, ProgressObserver*);
    bool backupFile; // a system backup file, which stores its CheckSUM
};

constexpr VerbFacts kVerbFacts[] = {
    {Verb::Backup, L"Backup All to", service::BackupAll, true},
    {Verb::Compare, L"Compare with", service::CompareWithBackup, true},
    {Verb::Restore, L"Restore All from", service::RestoreAll, true},
    {Verb::UpdateOs, L"OS image update from", nullptr, false},
    {Verb::DumpRegistry, L"Registry dump to", service::DumpRegistry, false},
    {Verb::RestoreRegistry, L"Registry restore from", service::RestoreRegistry, false},
};

const VerbFacts* FactsOf(Verb verb)
{
    for (const VerbFacts& facts : kVerbFacts)
        if (facts.verb == verb)
            return &facts;
    return nullptr;
}

// The routines report in words meant for a box; a command keeps the last
// error for its log line instead.
class KeptMessages final : public BackupMessages {
public:
    void Show(std::string_view text, BackupMessageKind kind) override
    {
        if (kind == BackupMessageKind::Error)
            lastError = text;
    }
    std::string lastError;
};

// A path for the log: characters beyond 8 bits cannot be named in it.
std::string LogText(std::wstring_view wide)
{
    std::string text;
    for (const wchar_t c : wide)
        text += c <= 0xFF ? static_cast<char>(c) : '?';
    return text;
}

std::string Now()
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    char text[24];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", now.wYear, now.wMonth, now.wDay, now.wHour,
                  now.wMinute, now.wSecond);
    return text;
}

std::string SerialNumber()
{
    BYTE serial[16] = {};
    platform::Platform().GetSystemSerialNumber(serial);
    std::string text;
    for (int i = 0; i < 8; ++i) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02X", serial[i]);
        text += digits;
    }
    return text;
}

struct Ending {
    int code = kExitUnchanged;
    std::string result;
    bool restart = false;
};

// The flash changed: the controller restarts unless the caller restarts
// it later.
Ending Changed(const char* what, bool noRestart)
{
    return {kExitChanged, std::string("changed: ") + what + (noRestart ? ", not restarted (/norestart)" : ", restarting"),
            !noRestart};
}

Ending EndingOf(Verb verb, const service::Result& result, const KeptMessages& kept, const service::FileFacts& facts,
                bool noRestart)
{
    using service::Outcome;
    const std::string because = kept.lastError.empty() ? std::string() : " (" + kept.lastError + ")";
    switch (result.outcome) {
    case Outcome::Unchanged:
        if (verb == Verb::Backup || verb == Verb::DumpRegistry)
            return {kExitUnchanged, "done: the file is written"};
        if (verb == Verb::Compare)
            return {kExitUnchanged, "unchanged: the flash holds this backup"};
        return {kExitUnchanged, "unchanged: nothing needed changing"};
    case Outcome::Changed:
        if (verb == Verb::Compare)
            return {kExitChanged, "differs: a restore of this backup would change the blocks counted"};
        return Changed(verb == Verb::Restore ? "the blocks counted were written" : "the registry was written",
                       noRestart);
    case Outcome::FileRefused:
        if (!facts.size)
            return {kExitFileRefused, "refused: the file cannot be opened" + because};
        if (result.end == RoutineEnd::FileUnreadable)
            return {kExitFileRefused, "refused: the file could not be read through again" + because};
        return {kExitFileRefused, "refused: the file is incomplete or fails its test" + because};
    case Outcome::FileNotWritten:
        return {kExitFileNotWritten, "not written: the file could not be written" + because};
    case Outcome::FlashFailed:
        // A restart would boot a flash that holds neither the old system nor
        // the new one; repeated at once, the restore can still complete it.
        return {kExitFlashFailure, "flash failure" + because + (result.blocks.AnyBlock() ? "; some blocks changed, not "
                                                                                           "restarted: repeat it"
                                                                                         : "")};
    case Outcome::Busy:
        break;
    }
    return {kExitFlashBusy, kBusy};
}

Ending EndingOf(const service::OsImageUpdate& update, bool noRestart)
{
    using Outcome = service::OsImageUpdate::Outcome;
    constexpr char kNoOs[] = "; the controller has no complete OS now: repeat the update";
    switch (update.outcome) {
    case Outcome::Unchanged:
        // The controller runs this OS already, with its configuration: a
        // restart would only interrupt it.
        return {kExitUnchanged, "unchanged: the controller already holds this image, not restarted"};
    case Outcome::Written:
        return Changed("the OS image was written", noRestart);
    case Outcome::ImageRefused:
        return {kExitFileRefused, "refused: " + osimage::Describe(update.fault)};
    case Outcome::NoMemory:
        return {kExitFlashFailure, "flash failure: no memory for the list of the image's records; nothing was touched"};
    case Outcome::NotErased:
        return {kExitFlashFailure,
                std::string("flash failure: a block of the system region does not read as the image after the update")
                    + kNoOs};
    case Outcome::ReadFailed:
        return {kExitFileRefused, std::string("refused: the image file could not be read again") + kNoOs};
    case Outcome::ProgramFailed: {
        char where[12];
        std::snprintf(where, sizeof where, "0x%08X", static_cast<unsigned>(update.flashAddress));
        return {kExitFlashFailure, std::string("flash failure: the flash at ") + where + " could not be written" + kNoOs};
    }
    case Outcome::Busy:
        break;
    }
    return {kExitFlashBusy, kBusy};
}

// The line goes to the log and, where the process has a console, to it. A
// log that cannot be written changes nothing of the command.
void Record(const service::LogEntry& entry, const std::string& logPath)
{
    const std::string line = service::FormatLogLine(entry);
    std::ignore = service::AppendLogLine(logPath.c_str(), line);
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace

int RunServiceCommand(const CommandLine& command)
{
    const DWORD started = GetTickCount();
    const VerbFacts* verb = FactsOf(command.verb);
    const std::string logPath = command.logPath.empty() ? kDefaultLog : LogText(command.logPath);
    service::LogEntry entry;
    entry.when = Now();
    entry.serial = "-";
    entry.verb = verb != nullptr ? LogText(VerbWord(command.verb)) : "-";
    entry.file = LogText(command.file);
    const auto finish = [&](const Ending& ending) {
        entry.wallMilliseconds = GetTickCount() - started;
        entry.code = ending.code;
        entry.result = ending.result;
        Record(entry, logPath);
        if (ending.restart)
            platform::Platform().Reset_Halvor();
        return ending.code;
    };

    if (verb == nullptr || !command.usageError.empty())
        return finish({kExitUsage, "usage: " + LogText(command.usageError)});
    if (!platform::LoadPlatformLibrary())
        return finish({kExitCannotRun, "cannot run: the platform library TalPlatformSDK.dll cannot be loaded"});
    InstallFlashBus(platform::FlashWindow());
    entry.serial = SerialNumber();

    char path[kPathBytes]{};
    if (!ce::IsEightBit(command.file) || !ce::ToNarrowPath(command.file, path, sizeof path))
        return finish({kExitFileRefused, "refused: the path must have at most 99 characters, all of them 8-bit"});

    fw::RegisterControlClasses();
    CommandWindow window(std::wstring(verb->operation) + L" " + command.file);
    window.Create();
    window.Show();
    const std::optional<std::uint32_t> contentSize =
        verb->backupFile ? std::optional<std::uint32_t>(SYSTEM_REGION_SIZE) : std::nullopt;
    if (command.verb == Verb::UpdateOs) {
        const service::OsImageUpdate update = service::UpdateOsImage(path, window);
        entry.facts = service::ReadFileFacts(path, contentSize);
        if (update.outcome != service::OsImageUpdate::Outcome::Busy)
            entry.blocks = update.blocks;
        return finish(EndingOf(update, command.noRestart));
    }
    KeptMessages kept;
    const ScopedBackupMessages keptHere(&kept);
    const service::Result result = verb->run(path, &window);
    entry.facts = service::ReadFileFacts(path, contentSize);
    if (result.outcome != service::Outcome::Busy)
        entry.blocks = result.blocks;
    return finish(EndingOf(command.verb, result, kept, entry.facts, command.noRestart));
}
