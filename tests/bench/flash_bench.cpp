// Measures of the flash driver over the chip emulator.
//
// Host time: how fast the emulator lets the driver go. The cost of one
// emulated bus access, a whole system restore (erase, program and verify of
// the 31.5 MiB system region) and a whole system backup (a read of it),
// against a plain memcpy of the same bytes.
//
// Device time: what the controller's chips would spend. The emulator's
// modelled time for erasing and programming the OS image region and for the
// whole Restore All, unit by unit (the same parts with their write buffers
// hidden) and buffered, beside the datasheet floor: the typical block erase
// and buffer program times that the chips cannot avoid.
//
// Restore All block by block: the modelled chip time, host time and block
// erases of a restore through FlashUpdate of a file equal to the flash, one
// that differs in 1 or 10 blocks and one that differs everywhere, each
// against its goal and against the full restore (erase all, program all).
//
// OS image update block by block: the modelled chip time and host time of
// UpdateOsImage with the image the flash holds, and with one that differs
// from it in 1 or 10 blocks, each against its goal and against a full
// update (the system region erased, the image programmed).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "flash/CfiCommands.h"
#include "flash/FlashDriver.h"
#include "flash/FlashMap.h"
#include "osimage/ImageWriter.h"
#include "service/OsImageUpdate.h"
#include "sim/nor/NorFlashEmulator.h"

// Counts every allocation, so the run can show that the emulator makes none
// per access.
namespace {
std::atomic<std::size_t> g_allocations{0};
}

void* operator new(std::size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr const char* kLayouts[] = {"2x28F128J3", "2xS29GL128P"};
constexpr std::uint32_t kChunk = 1024 * 1024; // the system restore's transfer buffer

norsim::FlashLayout LayoutNamed(const char* name)
{
    return *norsim::ParseFlashLayout(name);
}

const std::vector<std::uint8_t>& SystemImage()
{
    static const std::vector<std::uint8_t> image = [] {
        std::vector<std::uint8_t> bytes(SYSTEM_REGION_SIZE);
        std::mt19937 random(7);
        for (auto& b : bytes)
            b = static_cast<std::uint8_t>(random());
        return bytes;
    }();
    return image;
}

// One command cycle of a unit program as the driver makes it: five accesses,
// and a wait for the part's typical time.
void BusAccess(benchmark::State& state, const char* layoutName)
{
    const norsim::FlashLayout layout = LayoutNamed(layoutName);
    norsim::NorFlashEmulator flash(layout);
    const bool intel = flash.bankInfo(0).chip.starts_with("28F");
    const auto programTime = static_cast<std::uint32_t>(layout.banks.front().chip.unitProgramNanoseconds() / 1000);
    std::uint32_t address = SYSTEM_REGION_START;
    for (auto _ : state) {
        if (intel) {
            flash.write32(FLASH_BASE, 0x00400040);
            flash.write32(address, 0xFFFFFFFF);
            flash.waitMicroseconds(programTime);
            flash.write32(FLASH_BASE, 0x00700070);
            benchmark::DoNotOptimize(flash.read32(address));
            flash.write32(FLASH_BASE, 0x00FF00FF);
        } else {
            flash.write32(FLASH_BASE + 0x555 * 4, 0x00AA00AA);
            flash.write32(FLASH_BASE + 0x2AA * 4, 0x00550055);
            flash.write32(FLASH_BASE + 0x555 * 4, 0x00A000A0);
            flash.write32(address, 0xFFFFFFFF);
            flash.waitMicroseconds(programTime);
            benchmark::DoNotOptimize(flash.read32(address));
        }
        address = address + 4 < FLASH_BASE + 0x02000000u ? address + 4 : SYSTEM_REGION_START;
    }
    if (flash.protocolErrorCount() != 0)
        state.SkipWithError("the cycle breaks the chips' protocol");
    state.counters["accesses"] = 5;
}

void SystemRestore(benchmark::State& state, const char* layoutName)
{
    norsim::NorFlashEmulator flash(LayoutNamed(layoutName));
    ScopedFlashBus installed(&flash);
    const auto& image = SystemImage();
    std::size_t allocations = 0;
    for (auto _ : state) {
        const std::size_t before = g_allocations.load();
        if (!OALFlashErase(FLASH_BASE, SYSTEM_REGION_START, SYSTEM_REGION_SIZE))
            state.SkipWithError("erase failed");
        for (std::uint32_t offset = 0; offset < SYSTEM_REGION_SIZE; offset += kChunk) {
            const std::uint32_t n = std::min(kChunk, SYSTEM_REGION_SIZE - offset);
            if (!FlashProgram(FLASH_BASE, SYSTEM_REGION_START + offset, n, image.data() + offset))
                state.SkipWithError("program failed");
        }
        allocations += g_allocations.load() - before;
    }
    state.counters["allocations"] = static_cast<double>(allocations);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * SYSTEM_REGION_SIZE);
}

void SystemBackup(benchmark::State& state, const char* layoutName)
{
    norsim::NorFlashEmulator flash(LayoutNamed(layoutName));
    ScopedFlashBus installed(&flash);
    std::vector<std::uint8_t> target(SYSTEM_REGION_SIZE, 0);
    for (auto _ : state) {
        for (std::uint32_t offset = 0; offset < SYSTEM_REGION_SIZE; offset += kChunk) {
            const std::uint32_t n = std::min(kChunk, SYSTEM_REGION_SIZE - offset);
            if (!FlashRead(FLASH_BASE, SYSTEM_REGION_START + offset, n, target.data() + offset))
                state.SkipWithError("read failed");
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * SYSTEM_REGION_SIZE);
}

void Memcpy(benchmark::State& state)
{
    const auto& image = SystemImage();
    std::vector<std::uint8_t> target(image.size(), 0);
    for (auto _ : state) {
        std::memcpy(target.data(), image.data(), image.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * SYSTEM_REGION_SIZE);
}

// ---------------------------------------------------------------- device time

norsim::FlashLayout WithoutBuffers(norsim::FlashLayout layout)
{
    for (auto& bank : layout.banks) {
        bank.chip.query[cfi::query::kWriteBufferSize] = 0;
        bank.chip.query[cfi::query::kWriteBufferSize + 1] = 0;
    }
    return layout;
}

// What the chips must spend on a region whatever the driver does: every
// block erased once and every buffer line programmed once, at the typical
// times, the chips of a bank side by side. The region lies in the first bank.
double FloorSeconds(const norsim::FlashLayout& layout, std::uint32_t bytes)
{
    const norsim::BankLayout& bank = layout.banks.front();
    const std::uint64_t blockSpan = std::uint64_t{bank.chip.eraseRegions().front().blockSize} * bank.interleave;
    const std::uint64_t line = std::uint64_t{bank.chip.writeBufferBytes()} * bank.interleave;
    const std::uint64_t blocks = (bytes + blockSpan - 1) / blockSpan;
    const std::uint64_t lines = (bytes + line - 1) / line;
    return (blocks * bank.chip.blockEraseNanoseconds() + lines * bank.chip.bufferProgramNanoseconds()) * 1e-9;
}

// Modelled seconds for erasing [start, start + bytes) and programming it in
// pieces of `piece` bytes, or a negative number when the driver failed.
double DeviceSeconds(const norsim::FlashLayout& layout, std::uint32_t start, std::uint32_t bytes, std::uint32_t piece)
{
    norsim::NorFlashEmulator flash(layout);
    ScopedFlashBus installed(&flash);
    const auto& image = SystemImage();
    if (!OALFlashErase(FLASH_BASE, start, bytes))
        return -1;
    for (std::uint32_t offset = 0; offset < bytes; offset += piece) {
        const std::uint32_t n = std::min(piece, bytes - offset);
        if (!FlashProgram(FLASH_BASE, start + offset, n, image.data() + (start - SYSTEM_REGION_START) + offset))
            return -1;
    }
    if (flash.protocolErrorCount() != 0)
        return -1;
    return flash.modelledNanoseconds() * 1e-9;
}

void PrintDeviceTimes()
{
    struct Job {
        const char* name;
        std::uint32_t start;
        std::uint32_t bytes;
        std::uint32_t piece;
    };
    // The OS image update programs the image as its records come; one record
    // per MiB stands for them. Restore All programs from its 1 MiB buffer.
    const Job jobs[] = {{"OS image region (30.75 MiB)", SYSTEM_REGION_START, OS_REGION_SIZE, kChunk},
                        {"Restore All (31.5 MiB)", SYSTEM_REGION_START, SYSTEM_REGION_SIZE, kChunk}};
    std::printf("\n== device time (modelled: typical times from each part's CFI answer, %u ns per bus access)\n",
                norsim::kUncachedAccessNanoseconds);
    std::printf("%-12s %-28s %10s %12s %12s %10s %10s\n", "layout", "erase + program", "floor", "unit by unit",
                "buffered", "unit/floor", "buf/floor");
    for (const char* name : kLayouts) {
        const norsim::FlashLayout layout = LayoutNamed(name);
        for (const Job& job : jobs) {
            const double floor = FloorSeconds(layout, job.bytes);
            const double units = DeviceSeconds(WithoutBuffers(layout), job.start, job.bytes, job.piece);
            const double buffered = DeviceSeconds(layout, job.start, job.bytes, job.piece);
            std::printf("%-12s %-28s %9.1fs %11.1fs %11.1fs %9.2fx %9.2fx\n", name, job.name, floor, units, buffered,
                        units / floor, buffered / floor);
        }
    }
}

// ---------------------------------------------------------------- Restore All block by block

// The file a restore brings the flash to: the flash's own bytes with
// `blocks` of the region's erase blocks (spread evenly over it) holding
// other bytes, or, with `blocks` 0 and `everywhere`, other bytes throughout.
std::vector<std::uint8_t> FileDiffering(std::uint32_t blockSpan, std::uint32_t blocks, bool everywhere)
{
    std::vector<std::uint8_t> file = SystemImage();
    std::mt19937 random(blocks + 11);
    const std::uint32_t regionBlocks = SYSTEM_REGION_SIZE / blockSpan;
    for (std::uint32_t b = 0; b < regionBlocks; ++b) {
        const bool changed = everywhere || (blocks != 0 && b % (regionBlocks / blocks) == 0 && b / (regionBlocks / blocks) < blocks);
        if (!changed)
            continue;
        for (std::uint32_t i = 0; i < blockSpan; ++i)
            file[b * blockSpan + i] = static_cast<std::uint8_t>(random()) ^ 0x5A;
    }
    return file;
}

struct BlockRestore {
    double chipSeconds;  // modelled, bus cycles included
    double hostSeconds;
    std::uint64_t erases;
};

// A Restore All through FlashUpdate in the restore's 1 MiB pieces, over a
// flash that holds the system image; negative times when it failed.
BlockRestore RestoreByBlocks(const norsim::FlashLayout& layout, const std::vector<std::uint8_t>& file)
{
    norsim::NorFlashEmulator flash(layout);
    const auto& image = SystemImage();
    std::copy(image.begin(), image.end(), flash.at(SYSTEM_REGION_START));
    ScopedFlashBus installed(&flash);
    const auto started = std::chrono::steady_clock::now();
    for (std::uint32_t offset = 0; offset < SYSTEM_REGION_SIZE; offset += kChunk) {
        const std::uint32_t n = std::min(kChunk, SYSTEM_REGION_SIZE - offset);
        if (FlashUpdate(FLASH_BASE, SYSTEM_REGION_START + offset, n, file.data() + offset) != FlashUpdateResult::Done)
            return {-1, -1, 0};
    }
    const double host = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const bool holdsFile = std::equal(file.begin(), file.end(), flash.at(SYSTEM_REGION_START));
    if (!holdsFile || flash.protocolErrorCount() != 0)
        return {-1, -1, 0};
    return {flash.modelledNanoseconds() * 1e-9, host, flash.blockEraseCount()};
}

// One erase block of the first bank, across its interleaved chips: the unit
// of the goals for a partial change.
std::uint32_t BlockSpan(const norsim::FlashLayout& layout)
{
    const norsim::BankLayout& bank = layout.banks.front();
    return bank.chip.eraseRegions().front().blockSize * bank.interleave;
}

// The modelled time of one read of the system region through the bus.
double RegionReadSeconds(const norsim::FlashLayout& layout)
{
    norsim::NorFlashEmulator flash(layout);
    ScopedFlashBus installed(&flash);
    std::vector<std::uint8_t> target(kChunk);
    for (std::uint32_t offset = 0; offset < SYSTEM_REGION_SIZE; offset += kChunk)
        FlashRead(FLASH_BASE, SYSTEM_REGION_START + offset, std::min(kChunk, SYSTEM_REGION_SIZE - offset), target.data());
    return flash.modelledNanoseconds() * 1e-9;
}

void PrintBlockRestoreTimes()
{
    std::printf("\n== Restore All block by block (FlashUpdate in 1 MiB pieces; modelled chip time, host time, erases)\n");
    std::printf("%-12s %-22s %9s %9s %8s %7s %9s %8s %10s\n", "layout", "file", "chip", "goal", "/goal", "/full",
                "host", "erases", "full erases");
    for (const char* name : kLayouts) {
        const norsim::FlashLayout layout = LayoutNamed(name);
        const std::uint32_t blockSpan = BlockSpan(layout);
        const auto fullStarted = std::chrono::steady_clock::now();
        const double full = DeviceSeconds(layout, SYSTEM_REGION_START, SYSTEM_REGION_SIZE, kChunk);
        const double fullHost = std::chrono::duration<double>(std::chrono::steady_clock::now() - fullStarted).count();
        const double oneBlock = FloorSeconds(layout, blockSpan);
        const double read = RegionReadSeconds(layout);
        struct Case {
            const char* name;
            std::uint32_t blocks;
            bool everywhere;
            double goal;
        };
        const Case cases[] = {
            {"equal to the flash", 0, false, 0.01 * full},
            {"1 block differs", 1, false, 1.2 * oneBlock + read},
            {"10 blocks differ", 10, false, 1.2 * 10 * oneBlock + read},
            {"differs everywhere", 0, true, 1.2 * FloorSeconds(layout, SYSTEM_REGION_SIZE)},
        };
        for (const Case& c : cases) {
            const BlockRestore r = RestoreByBlocks(layout, FileDiffering(blockSpan, c.blocks, c.everywhere));
            if (r.chipSeconds < 0) {
                std::printf("%-12s %-22s failed\n", name, c.name);
                continue;
            }
            std::printf("%-12s %-22s %8.2fs %8.2fs %7.3fx %6.3fx %8.3fs %8llu %10u\n", name, c.name, r.chipSeconds,
                        c.goal, r.chipSeconds / c.goal, r.chipSeconds / full, r.hostSeconds,
                        static_cast<unsigned long long>(r.erases), SYSTEM_REGION_SIZE / blockSpan);
        }
        std::printf("%-12s (full restore, erase all + program: %.1f s chip, %.3f s host; one block erased and "
                    "programmed: %.2f s; one read of the region: %.3f s)\n",
                    name, full, fullHost, oneBlock, read);
    }
}

// ---------------------------------------------------------------- OS image update block by block

class QuietUpdate final : public service::OsImageUpdateView {
public:
    void ChangeStarting() override {}
    void Erasing(std::uint32_t) override {}
    void RegistryNotCleared() override {}
    void FlashNotFound() override {}
    void Writing(std::uint32_t) override {}
    void Written() override {}
};

// An image that fills the OS image region with the system image's bytes,
// one record per MiB, in a file of its own.
std::string OsImageFile()
{
    static const std::string path = [] {
        std::vector<osimage::RecordData> records;
        const auto& bytes = SystemImage();
        for (std::uint32_t offset = 0; offset < OS_REGION_SIZE; offset += kChunk) {
            const std::uint32_t n = std::min(kChunk, OS_REGION_SIZE - offset);
            records.push_back({0x80001000u + offset, std::vector<std::uint8_t>(bytes.begin() + offset, bytes.begin() + offset + n)});
        }
        const std::vector<std::uint8_t> image = osimage::MakeImage(0x80001000u, records);
        char name[] = "/tmp/flash_bench_os.XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0 || write(fd, image.data(), image.size()) != static_cast<ssize_t>(image.size()))
            std::abort();
        close(fd);
        return std::string(name);
    }();
    return path;
}

// The old way: the whole system region erased, the image's records programmed.
double FullUpdateSeconds(const norsim::FlashLayout& layout)
{
    norsim::NorFlashEmulator flash(layout);
    ScopedFlashBus installed(&flash);
    if (!OALFlashErase(FLASH_BASE, SYSTEM_REGION_START, SYSTEM_REGION_SIZE))
        return -1;
    for (std::uint32_t offset = 0; offset < OS_REGION_SIZE; offset += kChunk) {
        const std::uint32_t n = std::min(kChunk, OS_REGION_SIZE - offset);
        if (!FlashProgram(FLASH_BASE, SYSTEM_REGION_START + offset, n, SystemImage().data() + offset))
            return -1;
    }
    return flash.modelledNanoseconds() * 1e-9;
}

// UpdateOsImage over a flash that holds the image (and a blank hive) but for
// `blocks` of the OS image region's blocks, spread evenly; negative times
// when it failed or left the flash short of the image.
BlockRestore UpdateByBlocks(const norsim::FlashLayout& layout, std::uint32_t blockSpan, std::uint32_t blocks)
{
    norsim::NorFlashEmulator flash(layout);
    const auto& image = SystemImage();
    std::copy(image.begin(), image.begin() + OS_REGION_SIZE, flash.at(SYSTEM_REGION_START));
    std::fill(flash.at(REGISTRY_REGION_START), flash.at(REGISTRY_REGION_START) + REGISTRY_REGION_SIZE, std::uint8_t{0xFF});
    const std::uint32_t osBlocks = OS_REGION_SIZE / blockSpan;
    for (std::uint32_t k = 0; k < blocks; ++k) {
        const std::uint32_t at = SYSTEM_REGION_START + (k * (osBlocks / blocks)) * blockSpan;
        for (std::uint32_t i = 0; i < blockSpan; i += 4096)
            *flash.at(at + i) ^= 0x5A;
    }
    ScopedFlashBus installed(&flash);
    const std::string path = OsImageFile();
    QuietUpdate view;
    const auto started = std::chrono::steady_clock::now();
    const service::OsImageUpdate update = service::UpdateOsImage(path.c_str(), view);
    const double host = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const auto wanted = blocks == 0 ? service::OsImageUpdate::Outcome::Unchanged : service::OsImageUpdate::Outcome::Written;
    const bool holdsImage = std::equal(image.begin(), image.begin() + OS_REGION_SIZE, flash.at(SYSTEM_REGION_START));
    if (update.outcome != wanted || !holdsImage || flash.protocolErrorCount() != 0)
        return {-1, -1, 0};
    return {flash.modelledNanoseconds() * 1e-9, host, flash.blockEraseCount()};
}

void PrintOsUpdateTimes()
{
    std::printf("\n== OS image update block by block (UpdateOsImage of a 30.75 MiB image; modelled chip time, host "
                "time, erases)\n");
    std::printf("%-12s %-24s %9s %9s %8s %7s %9s %8s\n", "layout", "flash", "chip", "goal", "/goal", "/full", "host",
                "erases");
    for (const char* name : kLayouts) {
        const norsim::FlashLayout layout = LayoutNamed(name);
        const std::uint32_t blockSpan = BlockSpan(layout);
        const double full = FullUpdateSeconds(layout);
        const double oneBlock = FloorSeconds(layout, blockSpan);
        const double read = RegionReadSeconds(layout);
        struct Case {
            const char* name;
            std::uint32_t blocks;
            double goal;
        };
        const Case cases[] = {
            {"holds the image", 0, 0.01 * full + read},
            {"1 block differs", 1, 1.2 * oneBlock + read},
            {"10 blocks differ", 10, 1.2 * 10 * oneBlock + read},
        };
        for (const Case& c : cases) {
            const BlockRestore r = UpdateByBlocks(layout, blockSpan, c.blocks);
            if (r.chipSeconds < 0) {
                std::printf("%-12s %-24s failed\n", name, c.name);
                continue;
            }
            std::printf("%-12s %-24s %8.2fs %8.2fs %7.3fx %6.3fx %8.3fs %8llu\n", name, c.name, r.chipSeconds, c.goal,
                        r.chipSeconds / c.goal, r.chipSeconds / full, r.hostSeconds,
                        static_cast<unsigned long long>(r.erases));
        }
        std::printf("%-12s (full update, system region erased + image programmed: %.1f s chip; one block erased and "
                    "programmed: %.2f s; one read of the region: %.3f s)\n",
                    name, full, oneBlock, read);
    }
    std::remove(OsImageFile().c_str());
}

// Keeps each benchmark's median, for the summary after the run.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                seconds[run.run_name.function_name]
                    = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            if (run.run_type == Run::RT_Iteration && run.counters.count("allocations"))
                allocations[run.run_name.function_name] += run.counters.at("allocations").value;
        }
    }

    std::map<std::string, double> seconds;
    std::map<std::string, double> allocations;
};

} // namespace

int main(int argc, char** argv)
{
    for (const char* layout : kLayouts) {
        benchmark::RegisterBenchmark((std::string("BusAccess/") + layout).c_str(), BusAccess, layout)
            ->Repetitions(9)
            ->ReportAggregatesOnly(true);
        benchmark::RegisterBenchmark((std::string("SystemRestore/") + layout).c_str(), SystemRestore, layout)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1)
            ->Repetitions(5)
            ->UseRealTime()
            ->ReportAggregatesOnly(true);
        benchmark::RegisterBenchmark((std::string("SystemBackup/") + layout).c_str(), SystemBackup, layout)
            ->Unit(benchmark::kMillisecond)
            ->Repetitions(9)
            ->UseRealTime()
            ->ReportAggregatesOnly(true);
    }
    benchmark::RegisterBenchmark("Memcpy", Memcpy)
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(9)
        ->UseRealTime()
        ->ReportAggregatesOnly(true);

    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const double copy = reporter.seconds["Memcpy"];
    std::printf("\n== host time (medians)\n");
    for (const char* layout : kLayouts) {
        const std::string bus = std::string("BusAccess/") + layout;
        const std::string restore = std::string("SystemRestore/") + layout;
        const std::string backup = std::string("SystemBackup/") + layout;
        if (!reporter.seconds.count(bus) || !reporter.seconds.count(restore) || !reporter.seconds.count(backup))
            continue;
        std::printf("%-12s one emulated bus access: %.1f ns\n", layout, reporter.seconds[bus] / 5 * 1e9);
        std::printf("%-12s restore (erase + program + verify) of the 31.5 MiB system region: %.3f s "
                    "(%.0f allocations in all runs)\n",
                    layout, reporter.seconds[restore], reporter.allocations[restore]);
        std::printf("%-12s backup (read) of the 31.5 MiB system region: %.2f ms\n", layout,
                    reporter.seconds[backup] * 1e3);
        if (copy > 0)
            std::printf("%-12s ratio to memcpy of the same bytes (%.2f ms): restore %.0fx, backup %.2fx\n", layout,
                        copy * 1e3, reporter.seconds[restore] / copy, reporter.seconds[backup] / copy);
    }
    PrintDeviceTimes();
    PrintBlockRestoreTimes();
    PrintOsUpdateTimes();
    return 0;
}
