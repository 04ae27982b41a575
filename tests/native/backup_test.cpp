/*
 * Google Tests for the flash backup routines, each run against an emulated flash window filled
 * with random bytes and a private temporary folder. A test calls a routine, then checks its
 * result, the messages it showed, the files left in the folder and the flash contents or the
 * emulator's count of operations. Failures are staged by test doubles. HookedBus sits between the
 * driver and the emulator and runs an action at the first write or at a read address.
 * FileSizeLimit makes the disk full at a set size, and ScriptedFileStore decides free space and
 * refuses chosen moves. RecordedMessages and RecordedProgress keep what the routines report so it
 * can be compared afterwards.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "FlashTestSupport.h"
#include "backup/Backup.h"
#include "backup/BackupMessages.h"
#include "backup/CheckSum.h"
#include "backup/FileStore.h"
#include "backup/RegionBackup.h"
#include "flash/FlashDriver.h"

using flashtest::SimulatedFlash;

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Size of a whole system backup file: the system region's bytes followed by a 4-byte CheckSUM. The
// tests show this by matching the region against the file's start and the sum against its last 4
// bytes.
constexpr std::uint64_t kSystemFileSize = 33'030'148;
// One registry hive's worth of bytes: what a registry dump holds and what a registry restore reads
// back.
constexpr std::uint32_t kHive = REGISTRY_REGION_SIZE;
// Two whole transfer steps and a partial one, at the start of the system
// region: the same code as the whole region, in a fraction of the time.
constexpr FlashRegion kSmallRegion{SYSTEM_REGION_START, 0x240000};

// Deterministic filler, so a failing test sees the same bytes on every run. Each 64-bit draw fills
// 8 bytes. When count is not a multiple of 8, the last draw is cut short: for count 1003 the final
// copy takes 3 bytes.
Bytes RandomBytes(std::size_t count, unsigned seed)
{
    std::mt19937_64 random(seed);
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; i += 8) {
        const std::uint64_t word = random();
        std::memcpy(bytes.data() + i, &word, std::min<std::size_t>(8, count - i));
    }
    return bytes;
}

// The CheckSUM the slow way, one byte at a time.
std::array<std::uint8_t, 4> XorByLane(const std::uint8_t* data, std::size_t size)
{
    // Four running XORs. Byte i goes into lane i % 4, so byte 6 lands in lane 2. The sum therefore
    // tells which lane a changed byte belongs to, but not where in that lane.
    std::array<std::uint8_t, 4> sum{};
    for (std::size_t i = 0; i < size; ++i)
        sum[i % 4] ^= data[i];
    return sum;
}

using flashtest::ReadFile;
using flashtest::WriteFile;

// One message as the routines showed it. The defaulted == lets whole vectors of messages be
// compared with EXPECT_EQ.
struct Shown {
    std::string text;
    BackupMessageKind kind;
    bool operator==(const Shown&) const = default;
};

// Found by googletest through argument lookup, so a failed comparison prints the text and its kind
// instead of raw bytes.
void PrintTo(const Shown& shown, std::ostream* os)
{
    *os << '"' << shown.text << '"' << (shown.kind == BackupMessageKind::Error ? " (error)" : " (success)");
}

Shown Error(std::string text) { return {std::move(text), BackupMessageKind::Error}; }
Shown Success(std::string text) { return {std::move(text), BackupMessageKind::Success}; }

class RecordedMessages final : public BackupMessages {
public:
    // Copies the text, because the string_view is only known to be valid during the call.
    void Show(std::string_view text, BackupMessageKind kind) override { shown.push_back({std::string(text), kind}); }
    std::vector<Shown> shown;
};

// A private folder for the files, an emulated flash (two Intel-style 16-bit
// chips on a 32-bit bus, filling the window) with random contents, and the
// routines' messages recorded.
class Backups : public ::testing::Test {
protected:
    // Runs before each test. After it, the folder exists and is empty, and the whole flash window
    // holds random bytes from seed 11, so a routine that skips or misplaces a byte shows up in the
    // comparisons.
    void SetUp() override
    {
        // mkdtemp replaces the X's in place and returns null on failure. The folder stays empty in
        // that case, and the assertion below stops the test.
        char name[] = "/tmp/backup_test.XXXXXX";
        if (const char* made = mkdtemp(name))
            folder = made;
        ASSERT_FALSE(folder.empty());
        const Bytes contents = RandomBytes(flash.emulator.contents().size(), 11);
        std::copy(contents.begin(), contents.end(), flash.emulator.contents().begin());
    }
    void TearDown() override { fs::remove_all(folder); }

    std::string File(const char* name) const { return (folder / name).string(); }
    // True only when the folder holds exactly these names. Sorting both lists makes the order of
    // the directory listing irrelevant, and any leftover temporary or aside file makes it false.
    bool OnlyFiles(std::initializer_list<const char*> names) const
    {
        std::vector<std::string> present, expected(names.begin(), names.end());
        for (const auto& entry : fs::directory_iterator(folder))
            present.push_back(entry.path().filename().string());
        std::sort(present.begin(), present.end());
        std::sort(expected.begin(), expected.end());
        return present == expected;
    }
    // Copies size bytes of the emulator's memory starting at a window address, without going
    // through the bus, so it adds no operations to the emulator's count.
    Bytes Flash(std::uint32_t start, std::uint32_t size) { return Bytes(flash.emulator.at(start), flash.emulator.at(start) + size); }
    Bytes Window() { return Bytes(flash.emulator.contents().begin(), flash.emulator.contents().end()); }

    fs::path folder;
    // Declared before messages and installed. Members are destroyed in reverse order, so the
    // emulator outlives the message recorder that is installed after it.
    SimulatedFlash flash{"2x28F128J3"};
    RecordedMessages messages;
    // Installs the recorder for the fixture's lifetime, so every message the routines show lands
    // in messages.shown.
    ScopedBackupMessages installed{&messages};
};

// Passes every access on to the emulator and runs `action` once: at the
// first write (the moment a restore's test pass has ended and its erase
// begins), or when a read reaches a given address.
class HookedBus final : public FlashBus {
public:
    HookedBus(FlashBus& inner, std::function<void()> action, std::optional<std::uint32_t> atRead = std::nullopt)
        : inner_(inner), action_(std::move(action)), atRead_(atRead)
    {
    }

    void write32(std::uint32_t a, std::uint32_t v) override { BeforeWrite(); inner_.write32(a, v); }
    void write16(std::uint32_t a, std::uint16_t v) override { BeforeWrite(); inner_.write16(a, v); }
    void write8(std::uint32_t a, std::uint8_t v) override { BeforeWrite(); inner_.write8(a, v); }
    std::uint32_t read32(std::uint32_t a) override { BeforeRead(a); return inner_.read32(a); }
    std::uint16_t read16(std::uint32_t a) override { BeforeRead(a); return inner_.read16(a); }
    std::uint8_t read8(std::uint32_t a) override { BeforeRead(a); return inner_.read8(a); }
    // A block read goes through the hook only once, at its last byte's address. A read of n bytes
    // from a fires the read action when a + n - 1 reaches the address, and a zero-length read
    // never fires it.
    void readBlock(std::uint32_t a, void* to, std::uint32_t n) override
    {
        if (n != 0)
            BeforeRead(a + n - 1);
        inner_.readBlock(a, to, n);
    }
    std::uint64_t clockMicroseconds() override { return inner_.clockMicroseconds(); }
    void waitMicroseconds(std::uint32_t us) override { inner_.waitMicroseconds(us); }

private:
    void Run()
    {
        // std::exchange clears the action before calling it. The action therefore runs at most
        // once, even if it triggers more bus accesses, for example by uninstalling the bus.
        if (action_)
            std::exchange(action_, nullptr)();
    }
    // With no read address given, the first write of any width fires the action. In a restore,
    // that first write is the first erase command, which comes after the test pass.
    void BeforeWrite()
    {
        if (!atRead_)
            Run();
    }
    // With a read address given, writes never fire the action. The first read at or above the
    // address does, whatever its width.
    void BeforeRead(std::uint32_t address)
    {
        if (atRead_ && address >= *atRead_)
            Run();
    }

    FlashBus& inner_;
    std::function<void()> action_;
    std::optional<std::uint32_t> atRead_;
};

// Files may grow only to `bytes` while it lives: the disk is full there.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead of ending the process
        // Keeps the old limits so the destructor can restore them. Only the soft limit is lowered,
        // and the hard limit stays as it was.
        getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit limit = previous_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Restores the earlier limit when the scope ends. Copying is deleted so that the restore
    // happens exactly once.
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &previous_); }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit previous_{};
};

// The host's file system with a volume's room and the device's moves
// scripted: a move never replaces a file (as MoveFile), and the moves listed
// are refused, named by the suffix each path adds to the target's ("" for
// the target itself, ".tmp", ".old").
class ScriptedFileStore final : public FileStore {
public:
    // Becomes the file store the routines use for as long as the object lives, and the destructor
    // uninstalls it. Scopes must not overlap: the destructor puts back no store at all, not one
    // that was installed earlier.
    explicit ScriptedFileStore(std::string target) : target_(std::move(target)) { UseFileStore(this); }
    ~ScriptedFileStore() override { UseFileStore(nullptr); }
    ScriptedFileStore(const ScriptedFileStore&) = delete;
    ScriptedFileStore& operator=(const ScriptedFileStore&) = delete;

    std::optional<std::uint64_t> FreeBytes(const std::string& path) override
    {
        asked.push_back(path);
        return free;
    }
    bool Move(const std::string& from, const std::string& to) override
    {
        // A pair of suffixes listed in refused makes the move fail, and so does an existing
        // target, like a move that never overwrites. Everything else goes to the device store.
        if (refused.count({Suffix(from), Suffix(to)}) != 0 || fs::exists(to))
            return false;
        return device_.Move(from, to);
    }
    bool Remove(const std::string& path) override { return device_.Remove(path); }
    bool IsReplaceableFile(const std::string& path) override { return device_.IsReplaceableFile(path); }

    std::optional<std::uint64_t> free;
    std::set<std::pair<std::string, std::string>> refused;
    std::vector<std::string> asked;

private:
    // The part of the path after the target's length. For target ".../BackUp.REG", the path
    // ".../BackUp.REG.tmp" gives ".tmp", and the target itself gives "". A shorter path also gives
    // "".
    std::string Suffix(const std::string& path) const { return path.substr(std::min(path.size(), target_.size())); }

    // Called from device_'s initialiser, which runs before the constructor body installs this
    // object. Clearing the installed store first means TheFileStore() hands back the store that is
    // used when none is installed, never a scripted one.
    static FileStore& DeviceStore()
    {
        UseFileStore(nullptr);
        return TheFileStore();
    }

    std::string target_;
    FileStore& device_ = DeviceStore();  // before this one is installed
};

// ---------------------------------------------------------------------------
// CheckSUM

TEST(CheckSumFold, AgreesWithTheByteByByteSumWhereverTheStreamIsCut)
{
    const Bytes data = RandomBytes(1000, 3);
    for (std::size_t cuts : {1u, 2u, 3u, 7u}) {
        for (std::size_t first : {0u, 1u, 5u, 13u, 999u}) {
            SCOPED_TRACE(testing::Message() << cuts << " pieces from " << first);
            CheckSum sum;
            // Folds the first `first` bytes as one piece at stream offset 0. With first = 0 this
            // is an empty fold, which must leave the sum unchanged.
            sum.Fold(data.data(), first, 0);
            std::size_t offset = first;
            // Piece length, rounded up so the pieces cover the rest. For first 5 and 3 cuts, this
            // gives (995 / 3) + 1 = 332, and the pieces are 332, 332 and 331 bytes, each folded at
            // its own stream offset.
            const std::size_t piece = (data.size() - first) / cuts + 1;
            while (offset < data.size()) {
                const std::size_t n = std::min(piece, data.size() - offset);
                sum.Fold(data.data() + offset, n, offset);
                offset += n;
            }
            EXPECT_EQ(sum.bytes(), XorByLane(data.data(), data.size()));
        }
    }
}

// ---------------------------------------------------------------------------
// System backup and restore

TEST_F(Backups, ErasedSystemRegionHasCheckSumZero)
{
    // An erased flash reads 0xFF everywhere. The region is 33030144 bytes, so each lane XORs
    // 8257536 bytes of 0xFF, an even count, which gives 0x00.
    flash.fill(0xFF);
    const std::string path = File("K5t5t_Backup.bak");
    ASSERT_EQ(BackupAllSystem(path.c_str()), 0);
    const Bytes file = ReadFile(path);
    ASSERT_EQ(file.size(), kSystemFileSize);
    EXPECT_TRUE(std::all_of(file.begin(), file.end() - 4, [](auto b) { return b == 0xFF; }));
    EXPECT_EQ(Bytes(file.end() - 4, file.end()), Bytes(4, 0x00));
    EXPECT_EQ(VerifyBackupFile(path.c_str()), 0);
    EXPECT_TRUE(messages.shown.empty());
    EXPECT_TRUE(OnlyFiles({"K5t5t_Backup.bak"}));
}

TEST_F(Backups, BackupThenRestoreGivesTheFlashBackByteForByte)
{
    const std::string path = File("K5t5t_Backup.bak");
    // The earlier file is shorter than a backup. The size check below would fail if it were only
    // overwritten from the start and not truncated.
    WriteFile(path, Bytes(100, 0x42));  // an earlier backup is replaced
    const Bytes before = Window();
    ASSERT_EQ(BackupAllSystem(path.c_str()), 0);

    const Bytes file = ReadFile(path);
    ASSERT_EQ(file.size(), kSystemFileSize);
    const Bytes region = Flash(SYSTEM_REGION_START, SYSTEM_REGION_SIZE);
    EXPECT_TRUE(std::equal(region.begin(), region.end(), file.begin()));
    const auto sum = XorByLane(region.data(), region.size());
    EXPECT_TRUE(std::equal(sum.begin(), sum.end(), file.end() - 4));

    // Bytes after the CheckSUM are not part of the backup.
    std::ofstream(path, std::ios::binary | std::ios::app) << "trailing";
    // Zeroing the whole window before the restore shows which bytes the restore wrote. The system
    // region must come back as it was, and the boot loader's stretch before it must stay 0x00.
    flash.fill(0x00);
    ASSERT_EQ(RestoreAllSystem(path.c_str()), 0);
    const Bytes after = Window();
    const std::size_t boot = SYSTEM_REGION_START - FLASH_BASE;
    EXPECT_TRUE(std::equal(after.begin() + boot, after.end(), before.begin() + boot)) << "the system region differs";
    EXPECT_TRUE(std::all_of(after.begin(), after.begin() + boot, [](auto b) { return b == 0x00; }))
        << "the boot loader's blocks were touched";
    EXPECT_TRUE(messages.shown.empty());
    EXPECT_TRUE(OnlyFiles({"K5t5t_Backup.bak"}));
}

TEST_F(Backups, ChangedByteChangesItsCheckSumLaneAndIsRefused)
{
    const std::string path = File("a.bak");
    ASSERT_EQ(BackupAllSystem(path.c_str()), 0);
    const Bytes good = ReadFile(path);
    const std::string small = File("small.bak");
    ASSERT_EQ(BackupFlashRegion(small.c_str(), kSmallRegion), 0);
    const Bytes smallFile = ReadFile(small);
    const Bytes smallSum(smallFile.end() - 4, smallFile.end());

    // The four offsets fall in lanes 0, 1, 2 and 3 (0x100002 % 4 = 2, and 0x23FFFF % 4 = 3). They
    // cover the first, a middle and the last transfer step of the small region.
    for (std::uint32_t k : {0u, 1u, 0x100002u, kSmallRegion.size - 1}) {
        SCOPED_TRACE(k);
        // The backup of a flash with that byte changed differs in lane k mod 4 only.
        std::uint8_t& b = flash.byte(kSmallRegion.start + k);
        b ^= 0x5A;
        const std::string changed = File("b.bak");
        ASSERT_EQ(BackupFlashRegion(changed.c_str(), kSmallRegion), 0);
        b ^= 0x5A;
        const Bytes other = ReadFile(changed);
        // The small region's sum starts right after its content, at file offset kSmallRegion.size.
        // Only the lane k % 4 may differ from the unchanged backup's sum.
        for (unsigned j = 0; j < 4; ++j)
            EXPECT_EQ(other[kSmallRegion.size + j] != smallSum[j], j == k % 4) << "lane " << j;

        // A system backup whose byte k changed afterwards no longer passes.
        Bytes tampered = good;
        tampered[k] ^= 0x5A;
        WriteFile(path, tampered);
        // An unchanged count of emulator operations shows that the refused restore never reached
        // the flash, not even to read it.
        const std::uint64_t operations = flash.emulator.operationCount();
        EXPECT_EQ(VerifyBackupFile(path.c_str()), -1);
        EXPECT_EQ(RestoreAllSystem(path.c_str()), -1);
        EXPECT_EQ(flash.emulator.operationCount(), operations) << "the flash was touched";
    }
    // The last content byte and the CheckSUM itself are covered as well.
    for (std::size_t k : {std::size_t{SYSTEM_REGION_SIZE - 1}, std::size_t{SYSTEM_REGION_SIZE + 2}}) {
        SCOPED_TRACE(k);
        // SYSTEM_REGION_SIZE - 1 is the last content byte, and SYSTEM_REGION_SIZE + 2 is the third
        // byte of the stored CheckSUM.
        Bytes tampered = good;
        tampered[k] ^= 0x01;
        WriteFile(path, tampered);
        EXPECT_EQ(RestoreAllSystem(path.c_str()), -1);
    }
    EXPECT_TRUE(messages.shown.empty());
}

TEST_F(Backups, RestoreOfAnIncompleteFileLeavesTheFlashAlone)
{
    const std::string path = File("K5t5t_Backup.bak");
    ASSERT_EQ(BackupAllSystem(path.c_str()), 0);
    const Bytes good = ReadFile(path);
    struct Case {
        const char* name;
        std::optional<std::size_t> size;  // nothing: no file at all
    };
    // The backup's own length is the only valid one. A file with fewer bytes than the content plus
    // its 4-byte sum must be refused by both the verify and the restore.
    const Case cases[] = {
        {"missing", std::nullopt},
        {"one byte short", kSystemFileSize - 1},
        {"without its CheckSUM", kSystemFileSize - 4},
        {"empty", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(path);
        if (c.size)
            WriteFile(path, Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(*c.size)));
        const std::uint64_t operations = flash.emulator.operationCount();
        EXPECT_EQ(VerifyBackupFile(path.c_str()), -1);
        EXPECT_EQ(RestoreAllSystem(path.c_str()), -1);
        // Counted after the file is prepared, so any flash access by either call would show up
        // here.
        EXPECT_EQ(flash.emulator.operationCount(), operations);
    }
    // Refused quietly: the caller's summary is the only report.
    EXPECT_TRUE(messages.shown.empty());
}

TEST_F(Backups, FailedBackupLeavesTheEarlierFileAndNoOther)
{
    struct Case {
        const char* name;
        std::function<std::optional<FileSizeLimit>()> disk;
        std::optional<std::uint32_t> busGoneAt;  // the flash stops answering from this address on
        Shown message;
    };
    const auto unlimited = [] { return std::optional<FileSizeLimit>(); };
    // The first limit, 0x180000, stops the file inside the region's content. The second lets
    // exactly the 0x240000 content bytes in and refuses the 4-byte sum. The third uninstalls the
    // bus in the second transfer step.
    const Case cases[] = {
        {"disk full halfway", [] { return std::optional<FileSizeLimit>(std::in_place, 0x180000); }, std::nullopt,
         Error("ERROR: All system write dumpfile failed.")},
        {"disk full at the CheckSUM",
         [] { return std::optional<FileSizeLimit>(std::in_place, kSmallRegion.size); }, std::nullopt,
         Error("ERROR: write CheckSUM to dumpfile failed.")},
        {"flash gone halfway", unlimited, kSmallRegion.start + 0x180000,
         Error("ERROR: All system read file failed.")},
    };
    const std::string path = File("K5t5t_Backup.bak");
    const Bytes earlier = RandomBytes(1000, 5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        messages.shown.clear();
        WriteFile(path, earlier);
        std::function<void()> unplug;
        // Uninstalling the driver's bus on the way means the reads after that address find no
        // flash.
        if (c.busGoneAt)
            unplug = [] { InstallFlashBus(nullptr); };
        HookedBus bus(flash.emulator, unplug, c.busGoneAt);
        ScopedFlashBus installed(&bus);
        int result = 0;
        {
            // The limit is built inside this block, so it is lifted before the files are read and
            // before the next case writes its earlier file.
            auto limit = c.disk();
            result = BackupFlashRegion(path.c_str(), kSmallRegion);
        }
        EXPECT_EQ(result, -1);
        EXPECT_EQ(messages.shown, std::vector<Shown>{c.message});
        // The earlier backup must be unchanged byte for byte. OnlyFiles then shows that no partial
        // or temporary file was left beside it.
        EXPECT_EQ(ReadFile(path), earlier);
        EXPECT_TRUE(OnlyFiles({"K5t5t_Backup.bak"}));
    }
}

TEST_F(Backups, BackupThatCannotWriteItsFileSaysSo)
{
    // The folder "CompactFlash" does not exist, so the file cannot be created.
    const std::string intoMissingFolder = (folder / "CompactFlash" / "K5t5t_Backup.bak").string();
    EXPECT_EQ(BackupAllSystem(intoMissingFolder.c_str()), -1);
    // A directory holds the target name, so the backup cannot open it as a file. The directory
    // must survive.
    fs::create_directory(folder / "taken.bak");
    EXPECT_EQ(BackupFlashRegion(File("taken.bak").c_str(), kSmallRegion), -1);
    EXPECT_EQ(messages.shown, (std::vector<Shown>{Error("ERROR: Can't open File."), Error("ERROR: Can't open File.")}));
    EXPECT_TRUE(fs::is_directory(folder / "taken.bak"));
    EXPECT_TRUE(OnlyFiles({"taken.bak"}));
}

TEST_F(Backups, RestoreFailuresAfterTheTestPass)
{
    const std::string path = File("K5t5t_Backup.bak");
    const std::string other = File("other.bak");
    const Bytes original = Flash(kSmallRegion.start, kSmallRegion.size);
    ASSERT_EQ(BackupFlashRegion(path.c_str(), kSmallRegion), 0);
    std::fill(flash.emulator.at(kSmallRegion.start), flash.emulator.at(kSmallRegion.start) + kSmallRegion.size, 0x33);
    ASSERT_EQ(BackupFlashRegion(other.c_str(), kSmallRegion), 0);
    const Bytes good = ReadFile(path);
    const Bytes otherFile = ReadFile(other);

    // 0x140000 lies in the second of the three transfer steps, so an erase or program fault there
    // leaves the region partly written.
    const std::uint32_t halfway = kSmallRegion.start + 0x140000;
    struct Case {
        const char* name;
        std::function<void()> setUp;           // before the restore
        std::function<void()> betweenPasses;   // once the file has passed its test
        int result;
        std::vector<Shown> shown;
        std::optional<Bytes> flashAfter;       // of the region, when known
    };
    const Case cases[] = {
        {"erase fails", [&] { flash.emulator.failBlockErase(halfway); }, nullptr, -1,
         {Error("ERROR: Allsystem clear failed.")}, std::nullopt},
        {"program fails", [&] { flash.emulator.failUnitProgram(halfway, norsim::FaultRepeat::Always); }, nullptr, -1,
         {Error("ERROR: Allsystem write flash failed.")}, std::nullopt},
        {"file cut short meanwhile", nullptr, [&] { fs::resize_file(path, 0x180000); }, -1,
         {Error("ERROR: AllSystem read failed.")}, std::nullopt},
        {"CheckSUM cut off meanwhile", nullptr, [&] { fs::resize_file(path, kSmallRegion.size); }, -1,
         {Error("ERROR: CheckSUM read failed.")}, original},
        // The file tested is the one programmed, whatever takes its name.
        {"another file takes its name meanwhile", nullptr, [&] { fs::rename(other, path); }, 0, {}, original},
    };
    // Each case starts the same way: faults cleared, both files rewritten and the region zeroed. A
    // case with no known end state can then check that the region differs from the original random
    // bytes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        messages.shown.clear();
        flash.emulator.clearFaults();
        WriteFile(path, good);
        WriteFile(other, otherFile);
        std::fill(flash.emulator.at(kSmallRegion.start), flash.emulator.at(kSmallRegion.start) + kSmallRegion.size,
                  0x00);
        if (c.setUp)
            c.setUp();
        // No read address is given, so betweenPasses runs at the first write, once the whole file
        // has been tested.
        HookedBus bus(flash.emulator, c.betweenPasses);
        ScopedFlashBus installed(&bus);
        EXPECT_EQ(RestoreFlashRegion(path.c_str(), kSmallRegion), c.result);
        EXPECT_EQ(messages.shown, c.shown);
        const Bytes after = Flash(kSmallRegion.start, kSmallRegion.size);
        // The CheckSUM case ends with the full content programmed but still returns -1. The region
        // can only be compared when the end state is fixed.
        if (c.flashAfter)
            EXPECT_TRUE(after == *c.flashAfter) << "the region holds something else";
        else
            EXPECT_FALSE(after == original) << "a failed restore cannot have finished";
    }
}

// A restore leaves the blocks that hold the file's bytes already alone and
// erases only those where a bit must rise; a comparison beforehand says
// which blocks differ, region by region, what the restore will erase and
// the chips' time for it, and changes nothing. The stretch compared spans
// the end of the OS image region and the whole registry hive.
TEST_F(Backups, CompareThenRestoreTouchOnlyTheBlocksThatDiffer)
{
    // The erase block of this layout is 256 KiB. The region compared starts four blocks before the
    // registry and runs to the end of the hive.
    constexpr std::uint32_t kBlock = 256 * 1024;  // 2 x 28F128J3: 128 KiB per chip, side by side
    const FlashRegion region{REGISTRY_REGION_START - 4 * kBlock, 4 * kBlock + kHive};
    const std::string path = File("K5t5t_Backup.bak");
    const std::uint32_t registryBlock = REGISTRY_REGION_START + kBlock;
    // Set before the backup, so the file holds 0x24 at this byte. The later value 0xA5 has every
    // bit of 0x24 set (0x24 & 0xA5 = 0x24), so getting back to 0x24 only clears bits and needs no
    // erase.
    flash.byte(registryBlock + 100) = 0x24;
    ASSERT_EQ(BackupFlashRegion(path.c_str(), region), 0);
    const Bytes file = ReadFile(path);
    const Bytes backedUp(file.begin(), file.end() - 4);

    // Since the backup: two OS image blocks changed every way (the file needs
    // them erased), one registry block had bits set (the file only clears
    // them again, in one buffer line of 64 bytes).
    const std::uint32_t osBlocks[] = {region.start + kBlock, region.start + 3 * kBlock};
    for (const std::uint32_t block : osBlocks) {
        const Bytes other = RandomBytes(kBlock, block);
        std::copy(other.begin(), other.end(), flash.emulator.at(block));
    }
    flash.byte(registryBlock + 100) = 0xA5;
    const Bytes changed = Window();
    // Clears the emulator's record of block erases, so that only erases by the compare and restore
    // below are counted.
    flash.emulator.clearBlockErases();

    const BackupComparison comparison = CompareRegionBackup(path.c_str(), region);
    EXPECT_EQ(comparison.outcome, BackupComparison::Outcome::Compared);
    EXPECT_EQ(comparison.osImageBlocks, 2u);
    EXPECT_EQ(comparison.registryBlocks, 1u);
    EXPECT_EQ(comparison.blockErases, 2u);
    // The parts' typical times: a block erase 2^10 ms, a buffer program 2^8 us.
    constexpr std::uint64_t kErase = 1'024'000, kLine = 256, kLinesPerBlock = kBlock / 64;
    // Two erases plus reprogramming both erased blocks in 64-byte lines, plus one line for the
    // registry byte. With 4096 lines per block, that is 2 × (1024000 + 4096 × 256) + 256 = 4145408
    // µs.
    EXPECT_EQ(comparison.chipMicroseconds, 2 * (kErase + kLinesPerBlock * kLine) + kLine);
    EXPECT_EQ(flash.emulator.blockEraseCount(), 0u);
    EXPECT_TRUE(Window() == changed) << "the comparison changed the flash";

    ASSERT_EQ(RestoreFlashRegion(path.c_str(), region), 0);
    EXPECT_EQ(Flash(region.start, region.size), backedUp);
    // The blocks erased are exactly the two OS image blocks, in address order. The registry block
    // was programmed without an erase.
    EXPECT_EQ(std::vector<std::uint32_t>(flash.emulator.blockErases().begin(), flash.emulator.blockErases().end()),
              std::vector<std::uint32_t>(std::begin(osBlocks), std::end(osBlocks)));

    // Now equal: nothing to change, nothing erased, in a fraction of the chips' time.
    flash.emulator.clearBlockErases();
    const std::uint64_t before = flash.emulator.modelledNanoseconds();
    const BackupComparison equal = CompareRegionBackup(path.c_str(), region);
    EXPECT_EQ(equal.osImageBlocks + equal.registryBlocks + equal.blockErases, 0u);
    EXPECT_EQ(equal.chipMicroseconds, 0u);
    ASSERT_EQ(RestoreFlashRegion(path.c_str(), region), 0);
    EXPECT_EQ(flash.emulator.blockEraseCount(), 0u);
    // The restore of equal contents may still spend modelled time reading and checking, but less
    // than one erase's 1.024 s.
    EXPECT_LT(flash.emulator.modelledNanoseconds() - before, kErase * 1000) << "less than one block erase";
    EXPECT_TRUE(messages.shown.empty());
}

// A file that Restore All would refuse is refused here too, the flash unread.
TEST_F(Backups, CompareRefusesWhatRestoreRefuses)
{
    const std::string path = File("small.bak");
    ASSERT_EQ(BackupFlashRegion(path.c_str(), kSmallRegion), 0);
    Bytes tampered = ReadFile(path);
    // Flipping bit 4 of content byte 7 changes lane 3 of the sum, so the stored CheckSUM no longer
    // matches.
    tampered[7] ^= 0x10;
    WriteFile(path, tampered);
    const std::uint64_t operations = flash.emulator.operationCount();
    EXPECT_EQ(CompareRegionBackup(path.c_str(), kSmallRegion).outcome, BackupComparison::Outcome::FileRefused);
    EXPECT_EQ(CompareRegionBackup(File("missing.bak").c_str(), kSmallRegion).outcome,
              BackupComparison::Outcome::FileRefused);
    EXPECT_EQ(flash.emulator.operationCount(), operations);
    EXPECT_TRUE(messages.shown.empty());
}

// ---------------------------------------------------------------------------
// Registry dump and restore

TEST_F(Backups, RegistryDumpWritesTheHiveAndReplacesTheEarlierDump)
{
    const std::string path = File("BackUp.REG");
    // The earlier dump is longer than a hive. The check below shows the new dump is cut to exactly
    // kHive bytes, not written over the old one's start.
    WriteFile(path, Bytes(kHive + 10, 0x42));
    ASSERT_EQ(DumpRegistryToFile(path.c_str()), 0);
    EXPECT_EQ(ReadFile(path), Flash(REGISTRY_REGION_START, kHive));
    EXPECT_EQ(messages.shown, std::vector<Shown>{Success("Registry dump to dumpfile successed.")});
    EXPECT_TRUE(OnlyFiles({"BackUp.REG"}));
}

TEST_F(Backups, RegistryDumpFailuresKeepTheEarlierDump)
{
    struct Case {
        const char* name;
        std::string path;
        std::optional<rlim_t> diskFull;
        Shown message;
    };
    // The missing folder case targets another path. The earlier dump in the test folder must then
    // stay as it is even though it is never addressed.
    const Case cases[] = {
        {"missing folder", (folder / "NORVEX" / "BackUp.REG").string(), std::nullopt,
         Error("Can't open the dumpfile.")},
        {"disk full halfway", File("BackUp.REG"), kHive / 2, Error("Registry write dumpfile failed.")},
    };
    const Bytes earlier = RandomBytes(kHive, 9);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        messages.shown.clear();
        WriteFile(File("BackUp.REG"), earlier);
        int result = 0;
        {
            // The limit is lifted when the block ends, before the earlier dump is read back and
            // rewritten for the next case.
            std::optional<FileSizeLimit> limit;
            if (c.diskFull)
                limit.emplace(*c.diskFull);
            result = DumpRegistryToFile(c.path.c_str());
        }
        EXPECT_EQ(result, -1);
        EXPECT_EQ(messages.shown, std::vector<Shown>{c.message});
        EXPECT_EQ(ReadFile(File("BackUp.REG")), earlier);
        EXPECT_TRUE(OnlyFiles({"BackUp.REG"}));
    }
}

// A move that never replaces a file (the device's) first renames the
// earlier file aside and gives it its name back when the new one cannot take
// it: the earlier file is never gone without the user being told where both
// copies are.
TEST_F(Backups, AReplaceNeverLosesTheEarlierFile)
{
    using Moves = std::set<std::pair<std::string, std::string>>;
    // The parts that differ between the two replacing routines: the call, the file name, the bytes
    // the finished file must hold, and the messages for success, a failed open and a new copy kept
    // apart.
    struct Routine {
        const char* name;
        std::function<int(const char*)> run;
        const char* file;
        std::function<Bytes()> written;  // what the complete new file holds
        std::vector<Shown> onSuccess;
        std::string cannotOpen;
        std::string keptApartLead;
    };
    const Routine routines[] = {
        {"registry dump", [](const char* path) { return DumpRegistryToFile(path); }, "BackUp.REG", [&] { return Flash(REGISTRY_REGION_START, kHive); },
         {Success("Registry dump to dumpfile successed.")}, "Can't open the dumpfile.", "The new dumpfile"},
        {"system backup", [](const char* path) { return BackupFlashRegion(path, kSmallRegion); }, "K5t5t_Backup.bak",
         [&] {
             Bytes bytes = Flash(kSmallRegion.start, kSmallRegion.size);
             const auto sum = XorByLane(bytes.data(), bytes.size());
             bytes.insert(bytes.end(), sum.begin(), sum.end());
             return bytes;
         },
         {}, "ERROR: Can't open File.", "ERROR: The new backup file"},
    };
    struct Case {
        const char* name;
        Moves refused;
        bool staleAside;  // an aside copy left from before
        bool replaced;
        bool keptApart;
    };
    // Refused moves are named by suffix. ("", ".old") stops the earlier file going aside, (".tmp",
    // "") stops the new file taking the name, and (".old", "") stops the earlier file coming back.
    const Case cases[] = {
        {"the new file takes the name", {}, false, true, false},
        {"over an aside copy from before", {}, true, true, false},
        {"the earlier file cannot be moved aside", {{"", ".old"}}, false, false, false},
        {"the new file cannot take the name", {{".tmp", ""}}, false, false, false},
        {"nor can the earlier one take it back", {{".tmp", ""}, {".old", ""}}, false, false, true},
    };
    const Bytes earlier = RandomBytes(5000, 17);
    for (const Routine& r : routines) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << r.name << ": " << c.name);
            // The folder is emptied for each case, so no .tmp or .old file from an earlier case
            // can decide the outcome.
            fs::remove_all(folder);
            fs::create_directory(folder);
            messages.shown.clear();
            const std::string path = File(r.file);
            WriteFile(path, earlier);
            if (c.staleAside)
                WriteFile(path + ".old", Bytes(10, 0x01));
            // Installed after the earlier file is written. It applies only to this case's call and
            // is uninstalled at the end of the iteration.
            ScriptedFileStore store(path);
            store.refused = c.refused;

            const int result = r.run(path.c_str());
            EXPECT_EQ(result, c.replaced ? 0 : -1);
            const Bytes written = r.written();
            // Both moves back to the name were refused. The name is empty, the new copy stays
            // complete as .tmp, the earlier one sits whole as .old, and one error names all three
            // paths.
            if (c.keptApart) {
                EXPECT_FALSE(fs::exists(path));
                EXPECT_TRUE(ReadFile(path + ".tmp") == written) << "the new copy is not whole";
                EXPECT_EQ(ReadFile(path + ".old"), earlier);
                const std::string temporary = std::string(r.file) + ".tmp", aside = std::string(r.file) + ".old";
                EXPECT_TRUE(OnlyFiles({temporary.c_str(), aside.c_str()}));
                const std::string where = r.keptApartLead + " could not take the name " + path + ". It is kept as " +
                                          path + ".tmp, the earlier one as " + path + ".old.";
                EXPECT_EQ(messages.shown, std::vector<Shown>{Error(where)});
                continue;
            }
            EXPECT_TRUE(OnlyFiles({r.file}));
            if (c.replaced) {
                EXPECT_TRUE(ReadFile(path) == written) << "the target is not the new file";
                EXPECT_EQ(messages.shown, r.onSuccess);
            } else {
                EXPECT_EQ(ReadFile(path), earlier);
                EXPECT_EQ(messages.shown, std::vector<Shown>{Error(r.cannotOpen)});
            }
        }
    }
}

// Backup All writes beside the earlier backup: the volume must hold a second
// copy before anything is read or written.
TEST_F(Backups, BackupNeedsRoomForASecondCopy)
{
    // The small region's content plus its 4-byte CheckSUM: 0x240000 + 4 = 2359300 bytes, the
    // figure the refusal message quotes.
    const std::uint64_t needed = kSmallRegion.size + 4;
    struct Case {
        const char* name;
        std::optional<std::uint64_t> free;
        std::vector<Shown> shown;
    };
    const Case cases[] = {
        {"room for exactly one copy more", needed, {}},
        {"one byte short",
         needed - 1,
         {Error("ERROR: Not enough free space for the backup file: it needs 2359300 bytes, 2359299 bytes are free.")}},
        {"room unknown: the writes find out", std::nullopt, {}},
    };
    const std::string path = File("K5t5t_Backup.bak");
    const Bytes earlier = RandomBytes(1000, 23);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        messages.shown.clear();
        WriteFile(path, earlier);
        ScriptedFileStore store(path);
        store.free = c.free;
        bool flashRead = false;
        // Any read at or above FLASH_BASE sets the flag, so the test can tell whether the routine
        // read flash before refusing.
        HookedBus bus(flash.emulator, [&] { flashRead = true; }, FLASH_BASE);
        ScopedFlashBus installed(&bus);

        EXPECT_EQ(BackupFlashRegion(path.c_str(), kSmallRegion), c.shown.empty() ? 0 : -1);
        EXPECT_EQ(messages.shown, c.shown);
        // Free space is asked for exactly once, and for the target path itself.
        EXPECT_EQ(store.asked, std::vector<std::string>{path});
        EXPECT_EQ(flashRead, c.shown.empty());
        // A refused backup leaves the earlier file as it was. An accepted one replaces it with
        // different bytes.
        EXPECT_EQ(ReadFile(path) == earlier, !c.shown.empty());
        EXPECT_TRUE(OnlyFiles({"K5t5t_Backup.bak"}));
    }

    // The whole system region names its own size.
    messages.shown.clear();
    ScriptedFileStore store(path);
    // One million free bytes is less than the 33030148 a whole system backup needs, so the refusal
    // names that size.
    store.free = 1'000'000;
    EXPECT_EQ(BackupAllSystem(path.c_str()), -1);
    EXPECT_EQ(messages.shown, std::vector<Shown>{Error(
                                  "ERROR: Not enough free space for the backup file: it needs 33030148 bytes, 1000000 "
                                  "bytes are free.")});
}

// The host's own answer: the room of the folder's volume, nothing for a
// folder that does not exist.
TEST_F(Backups, FreeSpaceIsThatOfTheTargetsFolder)
{
    // Asks the device store directly, not through a scripted one. An existing folder has an
    // answer, and a missing folder has none.
    EXPECT_TRUE(TheFileStore().FreeBytes(File("K5t5t_Backup.bak")).has_value());
    EXPECT_FALSE(TheFileStore().FreeBytes((folder / "CompactFlash" / "K5t5t_Backup.bak").string()).has_value());
}

TEST_F(Backups, RegistryRestore)
{
    const Bytes dump = RandomBytes(kHive + 1000, 21);
    const Bytes hive(dump.begin(), dump.begin() + kHive);
    const std::uint32_t inHive = REGISTRY_REGION_START + 0x40000;
    struct Case {
        const char* name;
        std::optional<std::size_t> fileSize;  // nothing: no file
        std::function<void()> fault;
        Shown message;
        HiveRestore result;
    };
    // A longer dump restores only its first kHive bytes. One byte short is refused before the
    // flash is touched, while erase and program faults fail inside it.
    const Case cases[] = {
        {"longer dump: its first hive's worth", kHive + 1000, nullptr,
         Success("Registry restore from dumpfile successed."), HiveRestore::Restored},
        {"exact dump", kHive, nullptr, Success("Registry restore from dumpfile successed."), HiveRestore::Restored},
        {"one byte short", kHive - 1, nullptr, Error("Registry read from dumpfile failed."),
         HiveRestore::FailedBeforeFlash},
        {"missing", std::nullopt, nullptr, Error("Can't open the dumpfile"), HiveRestore::FailedBeforeFlash},
        {"erase fails", kHive, [&] { flash.emulator.failBlockErase(inHive); }, Error("Registry clear failed."),
         HiveRestore::FailedInFlash},
        {"program fails", kHive, [&] { flash.emulator.failUnitProgram(inHive, norsim::FaultRepeat::Always); },
         Error("Registry write flash failed."), HiveRestore::FailedInFlash},
    };
    const std::string path = File("BackUp.REG");
    // The routine's result, and how far it came.
    for (bool detailed : {false, true}) {
        // Each case runs twice: once through RestoreRegistryFromFile's 0 or -1, and once through
        // RestoreRegistryHive's answer of how far it got.
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << (detailed ? ", how far" : ""));
            messages.shown.clear();
            flash.emulator.clearFaults();
            fs::remove(path);
            if (c.fileSize)
                WriteFile(path, Bytes(dump.begin(), dump.begin() + static_cast<std::ptrdiff_t>(*c.fileSize)));
            // Zeroing the window lets the checks below see exactly what the restore wrote, inside
            // and before the hive.
            flash.fill(0x00);
            if (c.fault)
                c.fault();
            const std::uint64_t operations = flash.emulator.operationCount();

            const bool restored = c.result == HiveRestore::Restored;
            if (detailed)
                EXPECT_EQ(RestoreRegistryHive(path.c_str()), c.result);
            else
                EXPECT_EQ(RestoreRegistryFromFile(path.c_str()), restored ? 0 : -1);
            EXPECT_EQ(messages.shown, std::vector<Shown>{c.message});
            // The flash was reached exactly when the answer is not FailedBeforeFlash. Reaching it
            // includes a failed erase or program.
            EXPECT_EQ(flash.emulator.operationCount() != operations, c.result != HiveRestore::FailedBeforeFlash);
            EXPECT_EQ(Flash(REGISTRY_REGION_START, kHive) == hive, restored);
            // Outside the hive nothing changes.
            const Bytes window = Window();
            // Only the stretch before the hive is checked to be untouched; it must still be all
            // 0x00.
            const std::size_t hiveAt = REGISTRY_REGION_START - FLASH_BASE;
            EXPECT_TRUE(std::all_of(window.begin(), window.begin() + hiveAt, [](auto b) { return b == 0x00; }));
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Progress

class RecordedProgress final : public ProgressObserver {
public:
    // Keeps every report in call order, as pairs of phase and percentage.
    void Report(ProgressPhase phase, unsigned percent) override { reports.emplace_back(phase, percent); }

    // The phases in the order they began, each checked to run from its
    // first report to 100 without going back.
    std::vector<ProgressPhase> CompletePhases() const
    {
        std::vector<ProgressPhase> phases;
        for (std::size_t i = 0; i < reports.size(); ++i) {
            const auto [phase, percent] = reports[i];
            // A report continues the current phase when the one before it has the same phase, and
            // then its percentage must be strictly higher. A repeated percentage within a phase
            // counts as going back.
            const bool continues = i > 0 && reports[i - 1].first == phase;
            if (continues) {
                EXPECT_GT(percent, reports[i - 1].second) << "report " << i;
            } else {
                // A new phase may start only after the previous report reached 100. The first
                // report always starts a phase.
                EXPECT_TRUE(i == 0 || reports[i - 1].second == 100) << "a phase ended below 100 at report " << i;
                phases.push_back(phase);
            }
            EXPECT_LE(percent, 100u);
        }
        // With no reports at all, the check fails, so a routine that never reports does not pass.
        EXPECT_TRUE(!reports.empty() && reports.back().second == 100) << "the last phase did not end at 100";
        return phases;
    }

    std::vector<std::pair<ProgressPhase, unsigned>> reports;
};

// Each routine tells its phases in order, every one from its start to 100,
// with a report for each transfer buffer at least; with no observer given
// the same routine reports nothing and gives the same result.
TEST_F(Backups, EachRoutineReportsItsPhasesUpTo100)
{
    using P = ProgressPhase;
    const std::string system = File("system.bak"), dump = File("BackUp.REG");
    // Transfer steps of 1 MiB, rounded up: the small region's 0x240000 bytes take (0x240000 +
    // 0xFFFFF) / 0x100000 = 3 steps.
    const auto steps = [](std::uint32_t bytes) { return (bytes + 0xFFFFF) / 0x100000; };
    struct Case {
        const char* name;
        std::function<int(ProgressObserver*)> run;
        std::vector<ProgressPhase> phases;
        std::size_t leastReports;
    };
    // The cases run in order, and later ones use earlier ones' files. Verify, restore and compare
    // read the system.bak that backup wrote, and registry restore reads the dump.
    const Case cases[] = {
        {"backup", [&](ProgressObserver* p) { return BackupFlashRegion(system.c_str(), kSmallRegion, p); },
         {P::Read}, steps(kSmallRegion.size)},
        {"verify", [&](ProgressObserver* p) { return VerifyRegionBackup(system.c_str(), kSmallRegion.size, p); },
         {P::Test}, steps(kSmallRegion.size)},
        {"restore", [&](ProgressObserver* p) { return RestoreFlashRegion(system.c_str(), kSmallRegion, p); },
         {P::Test, P::Write}, 2 * steps(kSmallRegion.size)},
        {"compare",
         [&](ProgressObserver* p) {
             return CompareRegionBackup(system.c_str(), kSmallRegion, p).outcome == BackupComparison::Outcome::Compared
                        ? 0
                        : -1;
         },
         {P::Test, P::Compare}, 2 * steps(kSmallRegion.size)},
        {"dump", [&](ProgressObserver* p) { return DumpRegistryToFile(dump.c_str(), p); }, {P::Read}, 1},
        {"registry restore", [&](ProgressObserver* p) { return RestoreRegistryFromFile(dump.c_str(), p); },
         {P::Write}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordedProgress progress;
        // With an observer, the routine must succeed, report its phases in the expected order, and
        // give at least one report per transfer step.
        ASSERT_EQ(c.run(&progress), 0);
        EXPECT_EQ(progress.CompletePhases(), c.phases);
        EXPECT_GE(progress.reports.size(), c.leastReports);
        // The same call with no observer must give the same result. Nothing can be recorded for
        // it, because the observer is null.
        EXPECT_EQ(c.run(nullptr), 0);
    }
    // Dump and registry restore each show a success message, and each runs twice, giving four. The
    // other routines show nothing when they succeed.
    EXPECT_TRUE(messages.shown.size() == 4) << "the registry routines' two successes, twice";
}
