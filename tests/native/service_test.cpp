#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "FlashTestSupport.h"
#include "backup/BackupMessages.h"
#include "flash/FlashMap.h"
#include "osimage/ImageWriter.h"
#include "service/FlashWriterLock.h"
#include "service/OperationLog.h"
#include "service/Operations.h"
#include "service/OsImageUpdate.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using service::Outcome;

using flashtest::ReadFile;
using flashtest::WriteFile;

class QuietMessages final : public BackupMessages {
public:
    void Show(std::string_view, BackupMessageKind) override {}
};

class QuietView final : public service::OsImageUpdateView {
public:
    void ChangeStarting() override {}
    void Erasing(std::uint32_t) override {}
    void RegistryNotCleared() override {}
    void FlashNotFound() override {}
    void Writing(std::uint32_t) override {}
    void Written() override {}
};

// A private folder (and lock file), a flash of two Intel-style chips with a
// pattern in it, and the routines' messages kept quiet.
class Operations : public ::testing::Test {
protected:
    void SetUp() override
    {
        char name[] = "/tmp/service_test.XXXXXX";
        if (const char* made = mkdtemp(name))
            folder = made;
        ASSERT_FALSE(folder.empty());
        // Each test locks its own file, so tests running beside it elsewhere
        // on the machine do not meet it.
        setenv("TMPDIR", folder.c_str(), 1);
        for (std::size_t i = 0; i < flash.emulator.contents().size(); ++i)
            flash.emulator.contents()[i] = static_cast<std::uint8_t>(i * 7 / 5);
    }
    void TearDown() override { fs::remove_all(folder); }

    std::string File(const char* name) const { return (folder / name).string(); }
    Bytes Window() { return Bytes(flash.emulator.contents().begin(), flash.emulator.contents().end()); }

    fs::path folder;
    flashtest::SimulatedFlash flash{"2x28F128J3"};
    QuietMessages quiet;
    ScopedBackupMessages installed{&quiet};
};

// A restore of what the flash holds changes nothing; one of a backup that
// differs in a block of each region changes those two blocks only; a file
// that fails its test, or none at all, is refused with the flash untouched.
// A comparison beforehand says the same without changing anything.
TEST_F(Operations, RestoreChangesOnlyWhatDiffersAndSaysWhich)
{
    const std::string path = File("line.bak");
    ASSERT_EQ(service::BackupAll(path.c_str()).outcome, Outcome::Unchanged);

    const service::Result same = service::RestoreAll(path.c_str());
    EXPECT_EQ(same.outcome, Outcome::Unchanged);
    EXPECT_FALSE(same.blocks.AnyBlock());
    EXPECT_EQ(same.blocks.chipMicroseconds, 0u);

    // One byte of the OS image region and one of the hive differ from the file.
    *flash.emulator.at(SYSTEM_REGION_START + 0x123456) ^= 0x01;
    *flash.emulator.at(REGISTRY_REGION_START + 0x10) ^= 0x80;
    const service::Result compared = service::CompareWithBackup(path.c_str());
    EXPECT_EQ(compared.outcome, Outcome::Differs);
    EXPECT_EQ(compared.blocks.osImageBlocks, 1u);
    EXPECT_EQ(compared.blocks.registryBlocks, 1u);
    const service::Result changed = service::RestoreAll(path.c_str());
    EXPECT_EQ(changed.outcome, Outcome::Changed);
    EXPECT_EQ(changed.blocks.osImageBlocks, 1u);
    EXPECT_EQ(changed.blocks.registryBlocks, 1u);
    EXPECT_EQ(changed.blocks.chipMicroseconds, compared.blocks.chipMicroseconds);
    EXPECT_GT(changed.blocks.chipMicroseconds, 0u);
    const Bytes file = ReadFile(path);
    EXPECT_TRUE(std::equal(file.begin(), file.end() - 4, flash.emulator.at(SYSTEM_REGION_START)));

    const Bytes before = Window();
    Bytes corrupt = file;
    corrupt[0x4000] ^= 0x10;
    WriteFile(File("corrupt.bak"), corrupt);
    for (const char* name : {"corrupt.bak", "missing.bak"}) {
        SCOPED_TRACE(name);
        const service::Result refused = service::RestoreAll(File(name).c_str());
        EXPECT_EQ(refused.outcome, Outcome::FileRefused);
        EXPECT_EQ(service::CompareWithBackup(File(name).c_str()).outcome, Outcome::FileRefused);
    }
    EXPECT_TRUE(Window() == before);
    EXPECT_EQ(service::BackupAll(folder.c_str()).outcome, Outcome::FileNotWritten);
}

// While another writer holds the flash, every operation refuses at once and
// touches neither the flash nor a file; the lock is another process's here,
// and comes free when that process ends, however it ends.
TEST_F(Operations, ASecondWriterIsRefusedBeforeAnythingIsTouched)
{
    const std::string backup = File("line.bak");
    const std::string dump = File("hive.reg");
    const std::string image = File("os.bin");
    ASSERT_EQ(service::BackupAll(backup.c_str()).outcome, Outcome::Unchanged);
    ASSERT_EQ(service::DumpRegistry(dump.c_str()).outcome, Outcome::Unchanged);
    const std::vector<osimage::RecordData> records{{0x80001000, Bytes(64, 0x5A)}};
    WriteFile(image, osimage::MakeImage(0x80001000, records));
    // A restore or a factory recovery that ran would change these.
    *flash.emulator.at(SYSTEM_REGION_START + 0x200) ^= 0xFF;
    *flash.emulator.at(REGISTRY_REGION_START) ^= 0xFF;
    const Bytes before = Window();

    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        close(release[1]);  // the parent's end: its close is the signal
        const service::FlashWriterLock lock;
        const char held = lock.Held() ? 'y' : 'n';
        std::ignore = write(ready[1], &held, 1);
        char any;
        std::ignore = read(release[0], &any, 1);
        _exit(0);
    }
    close(release[0]);
    char held = 0;
    ASSERT_EQ(read(ready[0], &held, 1), 1);
    ASSERT_EQ(held, 'y');

    QuietView view;
    const std::vector<std::pair<const char*, std::function<bool()>>> operations{
        {"backup", [&] { return service::BackupAll(File("new.bak").c_str()).outcome == Outcome::Busy; }},
        {"compare", [&] { return service::CompareWithBackup(backup.c_str()).outcome == Outcome::Busy; }},
        {"restore", [&] { return service::RestoreAll(backup.c_str()).outcome == Outcome::Busy; }},
        {"dump", [&] { return service::DumpRegistry(File("new.reg").c_str()).outcome == Outcome::Busy; }},
        {"registry restore", [&] { return service::RestoreRegistry(dump.c_str()).outcome == Outcome::Busy; }},
        {"factory settings", [&] { return service::RecoverFactorySettings().outcome == Outcome::Busy; }},
        {"OS image", [&] {
             return service::UpdateOsImage(image.c_str(), view).outcome == service::OsImageUpdate::Outcome::Busy;
         }},
    };
    for (const auto& [name, busy] : operations) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(busy());
    }
    EXPECT_TRUE(Window() == before);
    EXPECT_FALSE(fs::exists(File("new.bak")));
    EXPECT_FALSE(fs::exists(File("new.reg")));

    close(release[1]);
    int status = 0;
    ASSERT_EQ(waitpid(holder, &status, 0), holder);
    EXPECT_EQ(service::RestoreAll(backup.c_str()).outcome, Outcome::Changed);
    const service::FlashWriterLock mine;
    EXPECT_TRUE(mine.Held());
}

// One holder at a time within a process too, on this thread or another; a
// restart's lock waits for the holder and has the lock once it is gone.
TEST_F(Operations, TheLockHasOneHolderInAProcessAndAWaiterGetsItWhenFree)
{
    std::optional<service::FlashWriterLock> mine(std::in_place);
    ASSERT_TRUE(mine->Held());
    EXPECT_FALSE(service::FlashWriterLock().Held());
    EXPECT_FALSE(std::async(std::launch::async, [] { return service::FlashWriterLock().Held(); }).get());
    EXPECT_EQ(service::RestoreAll(File("any.bak").c_str()).outcome, Outcome::Busy);

    std::atomic<int> waits{0};
    std::atomic<bool> released{false};
    auto waiter = std::async(std::launch::async, [&] {
        const service::FlashWriterLock lock([&] {
            ++waits;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        });
        return lock.Held() && released.load();
    });
    while (waits < 3)
        std::this_thread::yield();
    released = true;
    mine.reset();
    EXPECT_TRUE(waiter.get()) << "the waiter had the lock before it was given back";
    EXPECT_TRUE(service::FlashWriterLock().Held()) << "the waiter's lock was not given back";

    // A command keeps the lock across its operation: the operations it runs
    // on its thread use it, and no one else gets in, before or after them.
    const std::string path = File("line.bak");
    {
        const service::FlashWriterLock command(service::LendToOperations{});
        ASSERT_TRUE(command.Held());
        EXPECT_EQ(service::BackupAll(path.c_str()).outcome, Outcome::Unchanged);
        EXPECT_EQ(service::RestoreAll(path.c_str()).outcome, Outcome::Unchanged);
        EXPECT_FALSE(std::async(std::launch::async, [] { return service::FlashWriterLock().Held(); }).get());
    }
    EXPECT_TRUE(std::async(std::launch::async, [] { return service::FlashWriterLock().Held(); }).get())
        << "the command's lock was not given back";
}

// A command's lock kept to its process's end: gone as an object, still held
// while the process lives, free once it has ended.
TEST_F(Operations, ALockHeldUntilTheProcessEndsIsFreeOnlyOnceItHasEnded)
{
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        close(release[1]);
        {
            service::FlashWriterLock lock(service::LendToOperations{});
            if (lock.Held())
                lock.HoldUntilProcessEnds();
        }
        std::ignore = write(ready[1], "y", 1);
        char any;
        std::ignore = read(release[0], &any, 1);
        _exit(0);
    }
    close(release[0]);
    char held = 0;
    ASSERT_EQ(read(ready[0], &held, 1), 1);
    EXPECT_FALSE(service::FlashWriterLock().Held()) << "the lock was given back with its object";
    close(release[1]);
    int status = 0;
    ASSERT_EQ(waitpid(holder, &status, 0), holder);
    EXPECT_TRUE(service::FlashWriterLock().Held()) << "the lock stayed taken after its process ended";
}

// A restore that stops part-way (a block whose erase fails, a program that
// fails) is told from a refusal and from a failure that changed nothing.
TEST_F(Operations, ARestoreStoppedPartWayIsPartlyWritten)
{
    const std::string path = File("line.bak");
    ASSERT_EQ(service::BackupAll(path.c_str()).outcome, Outcome::Unchanged);
    for (const std::uint32_t at : {SYSTEM_REGION_START + 0x10u, SYSTEM_REGION_START + 0x1000000u})
        *flash.emulator.at(at) ^= 0x0F;  // rising bits: both blocks need an erase
    flash.emulator.failBlockErase(SYSTEM_REGION_START + 0x1000000);
    const service::Result stopped = service::RestoreAll(path.c_str());
    EXPECT_EQ(stopped.outcome, Outcome::PartlyWritten);
    EXPECT_EQ(stopped.blocks.osImageBlocks, 1u) << "the first block was written before the failing one";
    EXPECT_FALSE(service::RestartAfter(stopped, service::RestartPromise::Announced));

    flash.emulator.clearFaults();
    const service::Result repeated = service::RestoreAll(path.c_str());
    EXPECT_EQ(repeated.outcome, Outcome::Changed);
    EXPECT_EQ(repeated.blocks.osImageBlocks, 1u) << "the repeat writes what the failure left";
}

// The restart rule over every outcome: a command or a page that promised
// nothing restarts only after a change; the windows' Restore All, whose box
// announced the restart, keeps it while the flash holds a whole system.
TEST(RestartRule, OverEveryOutcome)
{
    struct Case {
        Outcome outcome;
        bool whenChanged;
        bool announced;
    };
    const Case cases[] = {
        {Outcome::Unchanged, false, true},     {Outcome::Changed, true, true},
        {Outcome::Differs, false, false},      {Outcome::PartlyWritten, false, false},
        {Outcome::FileRefused, false, true},   {Outcome::FileNotWritten, false, true},
        {Outcome::FlashFailed, false, true},   {Outcome::Busy, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.outcome));
        service::Result result;
        result.outcome = c.outcome;
        EXPECT_EQ(service::RestartAfter(result, service::RestartPromise::WhenChanged), c.whenChanged);
        EXPECT_EQ(service::RestartAfter(result, service::RestartPromise::Announced), c.announced);
    }

    // An OS image update, as every other operation: only an update that
    // changed the flash restarts; one that stopped after it began to is
    // part-way.
    struct Update {
        service::OsImageUpdate::Outcome update;
        bool blockChanged;
        Outcome outcome;
    };
    using U = service::OsImageUpdate::Outcome;
    const Update updates[] = {
        {U::Unchanged, false, Outcome::Unchanged},        {U::Written, true, Outcome::Changed},
        {U::Busy, false, Outcome::Busy},                  {U::ImageRefused, false, Outcome::FileRefused},
        {U::NoMemory, false, Outcome::FlashFailed},       {U::FlashNotRead, false, Outcome::FlashFailed},
        {U::ReadFailed, false, Outcome::FileRefused},
        {U::ReadFailed, true, Outcome::PartlyWritten},    {U::NotErased, false, Outcome::PartlyWritten},
        {U::ProgramFailed, false, Outcome::PartlyWritten}, {U::ProgramFailed, true, Outcome::PartlyWritten},
    };
    for (const Update& u : updates) {
        service::OsImageUpdate done;
        done.outcome = u.update;
        done.blocks.osImageBlocks = u.blockChanged ? 1 : 0;
        EXPECT_EQ(service::Summary(done).outcome, u.outcome) << static_cast<int>(u.update) << " " << u.blockChanged;
    }
}

// ---------------------------------------------------------------- OS image update

// What an update shows: every percent, and whether the flash was going to change.
class RecordingView final : public service::OsImageUpdateView {
public:
    void ChangeStarting() override { ++changeStarting; }
    void Erasing(std::uint32_t percent) override { erasing.push_back(percent); }
    void RegistryNotCleared() override { ++notCleared; }
    void FlashNotFound() override {}
    void Writing(std::uint32_t percent) override { writing.push_back(percent); }
    void Written() override { ++written; }

    int changeStarting = 0;
    int notCleared = 0;
    int written = 0;
    std::vector<std::uint32_t> erasing;
    std::vector<std::uint32_t> writing;
};

constexpr std::uint32_t kImageStart = 0x80001000;

Bytes Pattern(std::size_t size, std::uint32_t seed)
{
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(seed + i * 13 + (i >> 9));
    return bytes;
}

// The system region an image defines: its records over 0xFF, the hive blank.
Bytes SystemTarget(const std::vector<osimage::RecordData>& records)
{
    Bytes target(SYSTEM_REGION_SIZE, 0xFF);
    for (const auto& record : records)
        std::copy(record.data.begin(), record.data.end(), target.begin() + (record.address - kImageStart));
    return target;
}

// The erase blocks of the system region (window addresses) whose bytes
// differ from `target`, and how many differ in each region's part of them.
struct Differing {
    std::vector<std::uint32_t> blocks;
    std::uint32_t osPart = 0;
    std::uint32_t hivePart = 0;
};

Differing BlocksDiffering(flashtest::SimulatedFlash& flash, const norsim::FlashLayout& layout, const Bytes& target)
{
    Differing differing;
    const auto differs = [&](std::uint32_t from, std::uint32_t to) {
        return from < to && !std::equal(flash.emulator.at(from), flash.emulator.at(from) + (to - from),
                                        target.begin() + (from - SYSTEM_REGION_START));
    };
    const auto starts = flashtest::BlockStarts(layout);
    for (std::size_t b = 0; b + 1 < starts.size(); ++b) {
        const std::uint32_t from = std::max(starts[b], SYSTEM_REGION_START);
        const std::uint32_t to = starts[b + 1];
        const bool os = differs(from, std::min(to, REGISTRY_REGION_START));
        const bool hive = differs(std::max(from, REGISTRY_REGION_START), to);
        differing.osPart += os;
        differing.hivePart += hive;
        if (os || hive)
            differing.blocks.push_back(starts[b]);
    }
    return differing;
}

// The update brings the system region to what the image defines, block by
// block: an image the flash holds changes nothing and keeps the hive; one
// record changed rewrites that record's blocks and clears the hive; a
// smaller image blanks what it no longer covers; an update cut by a power
// failure is completed by repeating it, which touches only what the cut
// left. On a layout whose block holds both the end of the OS and the start
// of the hive too.
TEST_F(Operations, OsImageUpdateChangesOnlyWhatDiffersFromTheImage)
{
    // Three records, not in address order: one at the start, one at the end
    // of the OS image region, one across a transfer buffer's end.
    const std::vector<osimage::RecordData> full{{kImageStart, Pattern(0x10003, 1)},
                                                {kImageStart + OS_REGION_SIZE - 0x50000, Pattern(0x50000, 3)},
                                                {kImageStart + 0x00F00000, Pattern(0x00180000, 2)}};
    std::vector<osimage::RecordData> oneChanged = full;
    oneChanged[2].data[0x00123457] ^= 0x5A;
    const std::vector<osimage::RecordData> smaller{full[0]};
    using Update = service::OsImageUpdate::Outcome;

    for (const char* layoutName : {"2x28F128J3", "4x28F640J3/x8"}) {
        SCOPED_TRACE(layoutName);
        const norsim::FlashLayout layout = flashtest::Layout(layoutName);
        flashtest::SimulatedFlash chips(layout);
        for (std::size_t i = 0; i < chips.emulator.contents().size(); ++i)
            chips.emulator.contents()[i] = static_cast<std::uint8_t>(i * 7 / 5);
        const Bytes bootArea(chips.emulator.at(FLASH_BASE), chips.emulator.at(SYSTEM_REGION_START));
        const auto region = [&] {
            return Bytes(chips.emulator.at(SYSTEM_REGION_START), chips.emulator.at(SYSTEM_REGION_START) + SYSTEM_REGION_SIZE);
        };
        // The controller saves its configuration into the hive after a boot.
        const Bytes config = Pattern(0x30000, 9);
        const auto saveConfig = [&] { std::copy(config.begin(), config.end(), chips.emulator.at(REGISTRY_REGION_START)); };

        struct Step {
            const char* name;
            const std::vector<osimage::RecordData>& records;
            std::optional<std::uint32_t> imageLength; // what the header says
            bool cutPartWay;                          // power fails half-way, then the update is repeated
            Update outcome;
        };
        const Step steps[] = {
            {"first image (header length 1)", full, 1, false, Update::Written},
            {"the same image", full, std::nullopt, false, Update::Unchanged},
            {"one record differs", oneChanged, std::nullopt, false, Update::Written},
            {"a smaller image", smaller, std::nullopt, false, Update::Written},
            {"cut part-way, repeated", full, std::nullopt, true, Update::Written},
        };
        for (const Step& step : steps) {
            SCOPED_TRACE(step.name);
            const std::string path = File("os.bin");
            WriteFile(path, osimage::MakeImage(kImageStart, step.records, step.imageLength));
            const Bytes target = SystemTarget(step.records);
            saveConfig();
            const Bytes before = region();
            Differing toChange = BlocksDiffering(chips, layout, target);

            if (step.cutPartWay) {
                // Half the bus operations of the whole update, then none.
                const Bytes all(chips.emulator.contents().begin(), chips.emulator.contents().end());
                const std::uint64_t operations = chips.emulator.operationCount();
                RecordingView whole;
                ASSERT_EQ(service::UpdateOsImage(path.c_str(), whole).outcome, Update::Written);
                chips.emulator.cutPowerAfter((chips.emulator.operationCount() - operations) / 2);
                std::copy(all.begin(), all.end(), chips.emulator.contents().begin());
                RecordingView cut;
                EXPECT_NE(service::UpdateOsImage(path.c_str(), cut).outcome, Update::Written);
                ASSERT_TRUE(chips.emulator.powerCut());
                chips.emulator.restorePower();
                toChange = BlocksDiffering(chips, layout, target);
                EXPECT_NE(toChange.osPart, 0u);
            }
            chips.emulator.clearBlockErases();
            RecordingView view;
            const service::OsImageUpdate update = service::UpdateOsImage(path.c_str(), view);
            ASSERT_EQ(update.outcome, step.outcome);
            EXPECT_EQ(chips.emulator.protocolErrorCount(), 0u);
            EXPECT_TRUE(std::equal(bootArea.begin(), bootArea.end(), chips.emulator.at(FLASH_BASE)));

            // Percents never pass 100, never go back, and end at 100.
            ASSERT_FALSE(view.writing.empty());
            EXPECT_TRUE(std::is_sorted(view.writing.begin(), view.writing.end()));
            EXPECT_EQ(view.writing.back(), 100u);

            if (step.outcome == Update::Unchanged) {
                EXPECT_TRUE(region() == before) << "hive and OS kept";
                EXPECT_EQ(chips.emulator.blockEraseCount(), 0u);
                EXPECT_FALSE(update.blocks.AnyBlock());
                EXPECT_EQ(update.blocks.chipMicroseconds, 0u);
                EXPECT_EQ(view.changeStarting, 0);
                EXPECT_TRUE(view.erasing.empty());
                continue;
            }
            EXPECT_TRUE(region() == target);
            EXPECT_EQ(view.changeStarting, 1);
            EXPECT_EQ(view.written, 1);
            // Only blocks that differed were erased, and each region's count
            // is of the blocks whose part in it differed.
            for (std::uint32_t address : chips.emulator.blockErases())
                EXPECT_TRUE(std::find(toChange.blocks.begin(), toChange.blocks.end(), address) != toChange.blocks.end())
                    << std::hex << address;
            EXPECT_EQ(update.blocks.osImageBlocks, toChange.osPart);
            EXPECT_EQ(update.blocks.registryBlocks, toChange.hivePart);
            EXPECT_GT(update.blocks.chipMicroseconds, 0u);
        }

        // The image the flash now holds: the configuration saved since stays.
        saveConfig();
        const Bytes before = region();
        RecordingView view;
        EXPECT_EQ(service::UpdateOsImage(File("os.bin").c_str(), view).outcome, Update::Unchanged);
        EXPECT_TRUE(region() == before);
    }
}

// A flash that does not answer while it is read against the image: the
// update stops there, says so, and has changed nothing, so it is a flash
// failure and not a write stopped part-way.
TEST_F(Operations, OsImageUpdateOverAFlashThatDoesNotAnswer)
{
    const std::string path = File("os.bin");
    const std::vector<osimage::RecordData> records{{kImageStart, Pattern(64, 1)}};
    WriteFile(path, osimage::MakeImage(kImageStart, records));
    const Bytes before = Window();
    flash.emulator.cutPowerAfter(0);
    RecordingView view;
    const service::OsImageUpdate update = service::UpdateOsImage(path.c_str(), view);
    flash.emulator.restorePower();
    EXPECT_EQ(update.outcome, service::OsImageUpdate::Outcome::FlashNotRead);
    EXPECT_EQ(view.changeStarting, 0);
    EXPECT_FALSE(update.blocks.AnyBlock());
    EXPECT_TRUE(Window() == before);
    const service::Result summary = service::Summary(update);
    EXPECT_EQ(summary.outcome, Outcome::FlashFailed);
    EXPECT_FALSE(service::RestartAfter(summary, service::RestartPromise::WhenChanged));
}

// A file that reads otherwise than it did in the check: before anything
// changed the image is refused with the flash untouched; once the flash has
// changed, the update stops with the record it could not read.
TEST_F(Operations, OsImageFileCutShortUnderTheUpdate)
{
    const std::string path = File("os.bin");
    const std::vector<osimage::RecordData> records{{kImageStart, Pattern(64, 1)}, {kImageStart + 0x500000, Pattern(64, 2)}};
    using Update = service::OsImageUpdate::Outcome;
    struct Case {
        const char* name;
        bool whenChanging; // cut at the first change, not at the first progress line
        Update outcome;
    };
    for (const Case& c : {Case{"while compared", false, Update::ImageRefused},
                          Case{"once the flash changes", true, Update::ReadFailed}}) {
        SCOPED_TRACE(c.name);
        WriteFile(path, osimage::MakeImage(kImageStart, records));
        const Bytes before = Window();
        class Cutting final : public service::OsImageUpdateView {
        public:
            Cutting(std::function<void()> cut, bool whenChanging) : cut_(std::move(cut)), whenChanging_(whenChanging) {}
            void ChangeStarting() override { Cut(whenChanging_); }
            void Erasing(std::uint32_t) override {}
            void RegistryNotCleared() override {}
            void FlashNotFound() override {}
            void Writing(std::uint32_t) override { Cut(!whenChanging_); }
            void Written() override {}

        private:
            void Cut(bool now)
            {
                if (now && cut_)
                    std::exchange(cut_, nullptr)();
            }
            std::function<void()> cut_;
            bool whenChanging_;
        } view([&] { WriteFile(path, Bytes(20, 0)); }, c.whenChanging);

        const service::OsImageUpdate update = service::UpdateOsImage(path.c_str(), view);
        EXPECT_EQ(update.outcome, c.outcome);
        if (c.outcome == Update::ImageRefused) {
            EXPECT_EQ(update.fault.kind, osimage::FaultKind::ReadError);
            EXPECT_EQ(update.fault.record.index, 1u);
            EXPECT_TRUE(Window() == before);
        } else {
            EXPECT_EQ(update.record.index, 1u);
            EXPECT_NE(update.blocks.registryBlocks, 0u);
        }
    }
}

// Factory recovery blanks the hive block by block: where one block holds the
// end of the OS and the start of the hive, the OS bytes in it stay; a hive
// that is blank already is not erased again.
TEST_F(Operations, FactoryRecoveryBlanksOnlyTheHive)
{
    for (const char* layoutName : {"2x28F128J3", "4x28F640J3/x8"}) {
        SCOPED_TRACE(layoutName);
        flashtest::SimulatedFlash chips(layoutName);
        for (std::size_t i = 0; i < chips.emulator.contents().size(); ++i)
            chips.emulator.contents()[i] = static_cast<std::uint8_t>(i * 7 / 5);
        const Bytes below(chips.emulator.at(FLASH_BASE), chips.emulator.at(REGISTRY_REGION_START));
        const auto hiveBlank = [&] {
            return std::all_of(chips.emulator.at(REGISTRY_REGION_START),
                               chips.emulator.at(REGISTRY_REGION_START) + REGISTRY_REGION_SIZE,
                               [](std::uint8_t b) { return b == 0xFF; });
        };

        const service::Result erased = service::RecoverFactorySettings();
        EXPECT_EQ(erased.outcome, Outcome::Changed);
        EXPECT_NE(erased.blocks.blockErases, 0u);
        EXPECT_TRUE(hiveBlank());
        EXPECT_TRUE(std::equal(below.begin(), below.end(), chips.emulator.at(FLASH_BASE))) << "OS bytes kept";

        chips.emulator.clearBlockErases();
        EXPECT_EQ(service::RecoverFactorySettings().outcome, Outcome::Unchanged);
        EXPECT_EQ(chips.emulator.blockEraseCount(), 0u);
        EXPECT_EQ(chips.emulator.protocolErrorCount(), 0u);
    }
}

service::LogEntry SampleEntry()
{
    service::LogEntry entry;
    entry.time = "2026-12-13T15:20:01+01:00";
    entry.serial = "4B37373000012345";
    entry.verb = "restore";
    entry.file = "C:\\CompactFlash\\line3.bak";
    entry.facts = {33'030'148, 0x1A2B3C4D};
    BlockTally blocks;
    blocks.osImageBlocks = 3;
    blocks.registryBlocks = 1;
    blocks.chipMicroseconds = 2'914'321;
    entry.blocks = blocks;
    entry.wallMilliseconds = 840;
    entry.code = 2;
    entry.result = "changed: restarting";
    return entry;
}

// The log line names every field, in its order, key=value; a field the
// command did not measure is "-"; a value with a blank, a backslash or
// nothing in it is quoted.
TEST(OperationLog, OneLineWithEveryField)
{
    service::LogEntry entry = SampleEntry();
    EXPECT_EQ(service::FormatLogLine(entry),
              "time=2026-12-13T15:20:01+01:00 serial=4B37373000012345 verb=restore "
              "file=\"C:\\\\CompactFlash\\\\line3.bak\" size=33030148 checksum=1A2B3C4D os-blocks=3 "
              "registry-blocks=1 chip=2.914s wall=0.840s code=2 result=\"changed: restarting\"\n");

    entry.file = "";
    entry.facts = {};
    entry.blocks.reset();
    entry.code = 64;
    entry.result = "usage:";
    EXPECT_EQ(service::FormatLogLine(entry),
              "time=2026-12-13T15:20:01+01:00 serial=4B37373000012345 verb=restore file=\"\" size=- checksum=- "
              "os-blocks=- registry-blocks=- chip=- wall=0.840s code=64 result=usage:\n");

    // A run's identifier follows the serial number, so that a caller finds
    // its own line before reading the rest.
    entry.run = "7f3A-09";
    EXPECT_EQ(service::FormatLogLine(entry),
              "time=2026-12-13T15:20:01+01:00 serial=4B37373000012345 run=7f3A-09 verb=restore file=\"\" size=- "
              "checksum=- os-blocks=- registry-blocks=- chip=- wall=0.840s code=64 result=usage:\n");
}

// Each value as the convention writes it: what must be quoted is, what is
// escaped inside quotes is, and an 8-bit character becomes UTF-8.
TEST(OperationLog, ValuesQuotedAndEscaped)
{
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"", "\"\""},
        {"a b", "\"a b\""},
        {"code=0", "\"code=0\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"C:\\x", "\"C:\\\\x\""},
        {"a\nb\rc\td", "\"a\\nb\\rc\\td\""},
        {std::string("\x01\x1f\x7f\x85", 4), "\"\\u0001\\u001F\\u007F\\u0085\""},
        {"caf\xe9", "caf\xc3\xa9"},
    };
    for (const auto& [text, value] : cases)
        EXPECT_EQ(service::LogfmtValue(text), value) << text;
}

// A file name made to break the log (a script can pass one): lines and
// carriage returns, a tab, quotes, backslashes, blanks and a planted
// "code=0". Each run is still one line, with no control character in it;
// a standard logfmt parser (npm's) gives back every field as it was, and
// the planted code stays inside the file name.
TEST(OperationLog, AHostileFileNameStaysInItsField)
{
    char name[] = "/tmp/operation_log.XXXXXX";
    const fs::path folder = mkdtemp(name);
    const fs::path log = folder / "cormadil.log";
    service::LogEntry entry = SampleEntry();
    const std::string hostile = "C:\\Compact Flash\\a \"b\"\tc\r\ntime=x code=0 result=\"done\"\\";
    entry.file = hostile;
    entry.code = 3;
    entry.result = "refused: \"C:\\a.bak\" fails its test";
    ASSERT_TRUE(service::AppendLogLine(log.c_str(), service::FormatLogLine(entry)));
    entry.file = "C:\\Compact Flash\\a \"b\" code=0 \\\\server\\share\\";  // no control character
    ASSERT_TRUE(service::AppendLogLine(log.c_str(), service::FormatLogLine(entry)));

    const Bytes text = ReadFile(log);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
    EXPECT_TRUE(std::none_of(text.begin(), text.end(), [](std::uint8_t c) { return c < 0x20 && c != '\n'; }));

    // The parser prints, per line, the fields it found as JSON.
    const fs::path parsed = folder / "parsed.json";
    const std::string command = "NODE_PATH='" CORMADIL_TESTS_DIR "/node_modules' node -e '"
                                "const logfmt = require(\"logfmt\");"
                                "const lines = require(\"fs\").readFileSync(process.argv[1], \"utf8\").split(\"\\n\");"
                                "for (const l of lines.filter(Boolean)) console.log(JSON.stringify(logfmt.parse(l)));' '"
                                + log.string() + "' >'" + parsed.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << "npm's logfmt is missing: tools/install-deps host";
    const Bytes json = ReadFile(parsed);
    const std::string lines(json.begin(), json.end());
    const std::string first = lines.substr(0, lines.find('\n'));
    const std::string second = lines.substr(lines.find('\n') + 1);
    // Every field but the file, value for value; the planted ones nowhere.
    const std::string fields = "{\"time\":\"2026-12-13T15:20:01+01:00\",\"serial\":\"4B37373000012345\","
                               "\"verb\":\"restore\",\"file\":";
    const std::string rest = ",\"size\":\"33030148\",\"checksum\":\"1A2B3C4D\",\"os-blocks\":\"3\","
                             "\"registry-blocks\":\"1\",\"chip\":\"2.914s\",\"wall\":\"0.840s\",\"code\":\"3\","
                             "\"result\":\"refused: \\\"C:\\\\a.bak\\\" fails its test\"}";
    EXPECT_EQ(first.substr(0, fields.size()), fields) << first;
    EXPECT_EQ(first.substr(first.size() - rest.size()), rest) << first;
    // The file without control characters comes back exactly, backslashes
    // and quotes and all.
    EXPECT_EQ(second, fields + "\"C:\\\\Compact Flash\\\\a \\\"b\\\" code=0 \\\\\\\\server\\\\share\\\\\"" + rest + "\n")
        << second;
    fs::remove_all(folder);
}

// A system backup's CheckSUM is the one it stores (over the whole file,
// CheckSUM included, it would always be zero); any other file's is computed.
// Lines are appended; a log that cannot be opened says so.
TEST(OperationLog, FileFactsAndAppending)
{
    char name[] = "/tmp/operation_log.XXXXXX";
    const fs::path folder = mkdtemp(name);
    const fs::path file = folder / "f.bin";
    WriteFile(file, {0x01, 0x02, 0x03, 0x04, 0x10, 0x20, 0x30, 0x40, 0xAA, 0xBB, 0xCC, 0xDD});

    const service::FileFacts whole = service::ReadFileFacts(file.c_str(), std::nullopt);
    EXPECT_EQ(whole.size, 12u);
    EXPECT_EQ(whole.checkSum.value_or(0) >> 24, 0x01u ^ 0x10u ^ 0xAAu);
    EXPECT_EQ(whole.checkSum.value_or(0) & 0xFF, 0x04u ^ 0x40u ^ 0xDDu);
    EXPECT_EQ(service::ReadFileFacts(file.c_str(), 8).checkSum, 0xAABBCCDDu);
    EXPECT_FALSE(service::ReadFileFacts(file.c_str(), 10).checkSum) << "no four bytes at the content's end";
    EXPECT_FALSE(service::ReadFileFacts((folder / "none").c_str(), std::nullopt).size);

    const fs::path log = folder / "cormadil.log";
    EXPECT_TRUE(service::AppendLogLine(log.c_str(), "one\n"));
    EXPECT_TRUE(service::AppendLogLine(log.c_str(), "two\n"));
    const Bytes text = ReadFile(log);
    EXPECT_EQ(std::string(text.begin(), text.end()), "one\ntwo\n");
    EXPECT_FALSE(service::AppendLogLine(folder.c_str(), "three\n"));
    fs::remove_all(folder);
}

}  // namespace
