// How fast and how lean the system backup and restore are on the simulated
// controller's flash (the chip emulator over a flash image file).
//
//   backup_bench speed <folder>
//       Backup All of the 31.5 MiB system region against `cp` of a file of
//       the same size on the same disk, and Restore All against Backup All:
//       onto a flash that differs from the file in every block (test, erase,
//       program, read back), and onto the flash the file came from (test and
//       compare only).
//   backup_bench memory backup|restore <KiB> <folder>
//       One backup, or one restore of the file that the backup run left, of
//       a region of that size from the start of the system region; run under
//       /usr/bin/time -v for the peak.
//
// tools/bench-backup runs both and prints the ratios.

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "backup/Backup.h"
#include "backup/RegionBackup.h"
#include "flash/FlashBus.h"
#include "sim/nor/NorFlashEmulator.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The controller's chips: two Intel-style 16-bit parts on a 32-bit bus.
constexpr const char* kLayout = "2x28F128J3";
constexpr int kRuns = 5;

norsim::NorFlashEmulator OpenFlash(const fs::path& folder)
{
    return norsim::NorFlashEmulator(*norsim::ParseFlashLayout(kLayout), folder / "flash.bin");
}

// Random bytes in the system region: nothing for a file system or a disk
// to shortcut.
void FillSystemRegion(norsim::NorFlashEmulator& flash)
{
    std::mt19937_64 random(1);
    std::uint8_t* at = flash.at(SYSTEM_REGION_START);
    for (std::uint32_t i = 0; i < SYSTEM_REGION_SIZE; i += 8) {
        const std::uint64_t word = random();
        std::memcpy(at + i, &word, 8);
    }
}

template <typename Step>
double MedianMilliseconds(int runs, Step step)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        step();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

bool Copy(const fs::path& from, const fs::path& to)
{
    const pid_t child = fork();
    if (child == 0) {
        execlp("cp", "cp", from.c_str(), to.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int Speed(const fs::path& folder)
{
    auto flash = OpenFlash(folder);
    ScopedFlashBus bus(&flash);
    FillSystemRegion(flash);

    const fs::path backup = folder / "K5t5t_Backup.bak";
    const fs::path same = folder / "same-size.bin";
    const fs::path copied = folder / "copied.bin";
    if (BackupAllSystem(backup.c_str()) != 0)
        return 1;
    fs::copy_file(backup, same, fs::copy_options::overwrite_existing);

    // Each run writes a new file, as a backup to a fresh card does.
    bool ok = true;
    const double backupMs = MedianMilliseconds(kRuns, [&] {
        fs::remove(backup);
        ok = ok && BackupAllSystem(backup.c_str()) == 0;
    });
    const double copyMs = MedianMilliseconds(kRuns, [&] {
        fs::remove(copied);
        ok = ok && Copy(same, copied);
    });
    // Zeroed, every block of the region needs an erase (the fill, a memset
    // of the mapped image, costs a few milliseconds of the run).
    const double restoreMs = MedianMilliseconds(3, [&] {
        std::fill_n(flash.at(SYSTEM_REGION_START), SYSTEM_REGION_SIZE, std::uint8_t{0});
        ok = ok && RestoreAllSystem(backup.c_str()) == 0;
    });
    const double restoreSameMs =
        MedianMilliseconds(3, [&] { ok = ok && RestoreAllSystem(backup.c_str()) == 0; });
    if (!ok)
        return 1;

    const auto size = fs::file_size(backup);
    std::printf("system backup file: %ju bytes (layout %s, medians of %d runs, restore of 3)\n",
                static_cast<std::uintmax_t>(size), kLayout, kRuns);
    std::printf("  Backup All                                  %8.1f ms\n", backupMs);
    std::printf("  cp of a file of the same size, same disk    %8.1f ms\n", copyMs);
    std::printf("  Restore All, every block differs            %8.1f ms\n", restoreMs);
    std::printf("  Restore All of the flash's own file         %8.1f ms\n", restoreSameMs);
    std::printf("ratio Backup All / cp: %.2f x (goal: 1.5 x or less)\n", backupMs / copyMs);
    std::printf("ratio Restore All / Backup All: %.1f x (every block differs), %.1f x (the flash's own file)\n",
                restoreMs / backupMs, restoreSameMs / backupMs);
    fs::remove(same);
    fs::remove(copied);
    return 0;
}

// The flash is not the program's memory: on the controller it is a window on
// the chips. The emulator keeps it in a mapped file, and every page of it
// the routine touches would count as this process's memory. The routines
// work through the region a MiB at a time; this bus hands each MiB of the
// mapping back to the kernel when they move on to another (the contents stay
// in the file), so the peak shows the routine's own memory. The window's
// first MiB, where every command cycle goes to the bank's base, stays.
class ReleasingBus final : public FlashBus {
public:
    explicit ReleasingBus(norsim::NorFlashEmulator& flash) : flash_(flash) {}

    void write32(std::uint32_t a, std::uint32_t v) override { At(a); flash_.write32(a, v); }
    std::uint32_t read32(std::uint32_t a) override { At(a); return flash_.read32(a); }
    void write16(std::uint32_t a, std::uint16_t v) override { At(a); flash_.write16(a, v); }
    std::uint16_t read16(std::uint32_t a) override { At(a); return flash_.read16(a); }
    void write8(std::uint32_t a, std::uint8_t v) override { At(a); flash_.write8(a, v); }
    std::uint8_t read8(std::uint32_t a) override { At(a); return flash_.read8(a); }
    void readBlock(std::uint32_t a, void* to, std::uint32_t n) override
    {
        At(a);
        flash_.readBlock(a, to, n);
    }
    std::uint64_t clockMicroseconds() override { return flash_.clockMicroseconds(); }
    void waitMicroseconds(std::uint32_t us) override { flash_.waitMicroseconds(us); }

private:
    static constexpr std::uint32_t kMiB = 0x100000;

    void At(std::uint32_t address)
    {
        const std::uint32_t mib = address & ~(kMiB - 1);
        if (mib == flash_.base() || mib == current_)
            return;
        if (current_ != 0)
            madvise(flash_.at(current_), kMiB, MADV_DONTNEED);
        current_ = mib;
    }

    norsim::NorFlashEmulator& flash_;
    std::uint32_t current_ = 0;  // the MiB the routine works in, above the first
};

int Memory(const std::string& routine, std::uint32_t kibibytes, const fs::path& folder)
{
    auto flash = OpenFlash(folder);
    ReleasingBus releasing(flash);
    ScopedFlashBus bus(&releasing);
    const FlashRegion region{SYSTEM_REGION_START, kibibytes * 1024};
    const fs::path file = folder / ("region-" + std::to_string(kibibytes) + "KiB.bak");
    const int result = routine == "backup" ? BackupFlashRegion(file.c_str(), region)
                                           : RestoreFlashRegion(file.c_str(), region);
    return result == 0 ? 0 : 1;
}

int Usage()
{
    std::fprintf(stderr, "usage: backup_bench speed <folder> | memory backup|restore <KiB> <folder>\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "speed")
        return Speed(argv[2]);
    if (argc == 5 && std::string(argv[1]) == "memory") {
        const unsigned long kibibytes = std::strtoul(argv[3], nullptr, 10);
        if (kibibytes == 0 || kibibytes * 1024 > SYSTEM_REGION_SIZE)
            return Usage();
        return Memory(argv[2], static_cast<std::uint32_t>(kibibytes), argv[4]);
    }
    return Usage();
}
