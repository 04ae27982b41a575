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
#include "pages/ControllerRestart.h"
#include "platform/PlatformLibrary.h"
#include "service/FlashWriterLock.h"
#include "service/OperationLog.h"
#include "service/Operations.h"
#include "service/OsImageUpdate.h"

namespace {

constexpr char kDefaultLog[] = "\\CompactFlash\\cormadil.log";
// The routines' path buffers, terminator included.
constexpr std::size_t kPathBytes = 100;

struct VerbFacts {
    Verb verb;
    const wchar_t* operation; // in the window, before the file
    service::Result (*run)(const char*, ProgressObserver*);
    bool backupFile; // a system backup file, which stores its CheckSUM
    bool writesFile; // the file is the verb's output, not its input
};

constexpr VerbFacts kVerbFacts[] = {
    {Verb::Backup, L"Backup All to", service::BackupAll, true, true},
    {Verb::Compare, L"Compare with", service::CompareWithBackup, true, false},
    {Verb::Restore, L"Restore All from", service::RestoreAll, true, false},
    {Verb::UpdateOs, L"OS image update from", nullptr, false, false},
    {Verb::DumpRegistry, L"Registry dump to", service::DumpRegistry, false, true},
    {Verb::RestoreRegistry, L"Registry restore from", service::RestoreRegistry, false, false},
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

// The controller's local time in ISO 8601, with its offset from UTC, so
// that lines of controllers in different zones (or before and after a
// change to summer time) can be put in order.
std::string Now()
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    TIME_ZONE_INFORMATION zone{};
    const DWORD kind = GetTimeZoneInformation(&zone);
    LONG bias = kind == TIME_ZONE_ID_INVALID ? 0 : zone.Bias;
    if (kind == TIME_ZONE_ID_DAYLIGHT)
        bias += zone.DaylightBias;
    else if (kind == TIME_ZONE_ID_STANDARD)
        bias += zone.StandardBias;
    // The bias is what is added to local time to give UTC.
    const long east = -static_cast<long>(bias);
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u%c%02ld:%02ld", now.wYear, now.wMonth, now.wDay,
                  now.wHour, now.wMinute, now.wSecond, east < 0 ? '-' : '+', std::labs(east) / 60,
                  std::labs(east) % 60);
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

// How a command ended, from the one result every operation gives: its exit
// code, its words, and whether the controller restarts (the rule the
// windows follow too, less what /norestart leaves to the caller).
// `because` is the reason a failure gives, "" or " (...)".
Ending EndingOf(Verb verb, const service::Result& result, const std::string& because, bool noRestart)
{
    using service::Outcome;
    Ending ending{kExitFlashBusy, "busy: another program is writing the flash"};
    switch (result.outcome) {
    case Outcome::Unchanged:
        if (verb == Verb::Backup || verb == Verb::DumpRegistry)
            ending = {kExitUnchanged, "done: the file is written"};
        else if (verb == Verb::Compare)
            ending = {kExitUnchanged, "unchanged: the flash holds this backup"};
        // The controller runs this OS already, with its configuration: a
        // restart would only interrupt it.
        else if (verb == Verb::UpdateOs)
            ending = {kExitUnchanged, "unchanged: the controller already holds this image, not restarted"};
        else
            ending = {kExitUnchanged, "unchanged: nothing needed changing"};
        break;
    case Outcome::Changed:
        ending = {kExitChanged, std::string("changed: ")
                                    + (verb == Verb::Restore    ? "the blocks counted were written"
                                       : verb == Verb::UpdateOs ? "the OS image was written"
                                                                : "the registry was written")};
        break;
    case Outcome::Differs:
        ending = {kExitChanged, "differs: a restore of this backup would change the blocks counted"};
        break;
    case Outcome::PartlyWritten:
        // A restart would boot a flash that holds neither the old system nor
        // the new one; repeated at once, the command can still complete it.
        ending = {kExitPartlyWritten,
                  "stopped part-way" + because + ": the flash was partly written, not restarted; repeat the command"};
        break;
    case Outcome::FileRefused:
        ending = {kExitFileRefused, "refused" + because};
        break;
    case Outcome::FileNotWritten:
        ending = {kExitFileNotWritten, "not written: the file could not be written" + because};
        break;
    case Outcome::FlashFailed:
        ending = {kExitFlashFailure, "flash failure" + because + "; the flash was not changed"};
        break;
    case Outcome::Busy:
        break;
    }
    if (service::RestartAfter(result, service::RestartPromise::WhenChanged)) {
        ending.result += noRestart ? ", not restarted (/norestart)" : ", restarting";
        ending.restart = !noRestart;
    }
    return ending;
}

// Why a routine refused its file or stopped, in the words a log line keeps.
std::string Because(const service::Result& result, const KeptMessages& kept, bool fileOpens)
{
    if (result.outcome == service::Outcome::FileRefused) {
        const std::string routine = kept.lastError.empty() ? "" : " (" + kept.lastError + ")";
        if (!fileOpens)
            return ": the file cannot be opened" + routine;
        if (result.end == RoutineEnd::FileUnreadable)
            return ": the file could not be read through again" + routine;
        return ": the file is incomplete or fails its test" + routine;
    }
    if (result.outcome == service::Outcome::PartlyWritten && result.end == RoutineEnd::FileUnreadable)
        return " (the file could not be read through again" + (kept.lastError.empty() ? "" : ": " + kept.lastError) + ")";
    return kept.lastError.empty() ? std::string() : " (" + kept.lastError + ")";
}

std::string Because(const service::OsImageUpdate& update)
{
    using Outcome = service::OsImageUpdate::Outcome;
    switch (update.outcome) {
    case Outcome::ImageRefused: return ": " + osimage::Describe(update.fault);
    case Outcome::NoMemory: return " (no memory for the list of the image's records)";
    case Outcome::FlashNotRead: return " (the flash could not be read against the image)";
    case Outcome::NotErased: return " (a block of the system region does not read as the image after the update)";
    case Outcome::ReadFailed: return " (the image file could not be read again)";
    case Outcome::ProgramFailed: {
        char where[12];
        std::snprintf(where, sizeof where, "0x%08X", static_cast<unsigned>(update.flashAddress));
        return std::string(" (the flash at ") + where + " could not be written)";
    }
    case Outcome::Unchanged:
    case Outcome::Written:
    case Outcome::Busy: break;
    }
    return "";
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
    entry.time = Now();
    entry.serial = "-";
    entry.run = LogText(command.runId);
    entry.verb = verb != nullptr ? LogText(VerbWord(command.verb)) : "-";
    entry.file = LogText(command.file);
    // Held from before the operation until after the log line and into the
    // restart: another program's restart waits until this run is recorded,
    // and this restart never cuts off another program's write.
    std::optional<service::FlashWriterLock> flash;
    const auto finish = [&](const Ending& ending) {
        entry.wallMilliseconds = GetTickCount() - started;
        entry.code = ending.code;
        entry.result = ending.result;
        Record(entry, logPath);
        if (ending.restart)
            RestartController(*flash);
        // Released only by the process's end: a restart that waits for it
        // then finds this command gone, its exit code with its caller,
        // instead of ending it with the restart's code as it winds down.
        if (flash)
            flash->HoldUntilProcessEnds();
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
    // The file the command reads is logged as it was before the operation
    // (a restore may fail because it changed meanwhile); a file the command
    // writes as it was written, or "-" where it was not.
    const std::optional<std::uint32_t> contentSize =
        verb->backupFile ? std::optional<std::uint32_t>(SYSTEM_REGION_SIZE) : std::nullopt;
    if (!verb->writesFile)
        entry.facts = service::ReadFileFacts(path, contentSize);
    flash.emplace(service::LendToOperations{});
    if (!flash->Held())
        return finish(EndingOf(command.verb, service::Result{}, "", command.noRestart));
    if (command.verb == Verb::UpdateOs) {
        const service::OsImageUpdate update = service::UpdateOsImage(path, window);
        if (update.outcome != service::OsImageUpdate::Outcome::Busy)
            entry.blocks = update.blocks;
        return finish(EndingOf(command.verb, service::Summary(update), Because(update), command.noRestart));
    }
    KeptMessages kept;
    const ScopedBackupMessages keptHere(&kept);
    const service::Result result = verb->run(path, &window);
    if (verb->writesFile && result.Done())
        entry.facts = service::ReadFileFacts(path, contentSize);
    if (result.outcome != service::Outcome::Busy)
        entry.blocks = result.blocks;
    return finish(EndingOf(command.verb, result, Because(result, kept, entry.facts.size.has_value() || verb->writesFile),
                           command.noRestart));
}
