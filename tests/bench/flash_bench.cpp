// How fast the chip emulator lets the driver go: the cost of one emulated bus
// access, and a whole system restore (erase, program and verify of the 31.5 MiB
// system region through the driver) against a plain memcpy of the same bytes.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "flash/FlashDriver.h"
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

// One command cycle of a unit program as the driver makes it: five accesses.
void BusAccess(benchmark::State& state, const char* layoutName)
{
    norsim::NorFlashEmulator flash(LayoutNamed(layoutName));
    const bool intel = flash.bankInfo(0).chip.starts_with("28F");
    std::uint32_t address = SYSTEM_REGION_START;
    for (auto _ : state) {
        if (intel) {
            flash.write32(FLASH_BASE, 0x00400040);
            flash.write32(address, 0xFFFFFFFF);
            flash.write32(FLASH_BASE, 0x00700070);
            benchmark::DoNotOptimize(flash.read32(address));
            flash.write32(FLASH_BASE, 0x00FF00FF);
        } else {
            flash.write32(FLASH_BASE + 0x555 * 4, 0x00AA00AA);
            flash.write32(FLASH_BASE + 0x2AA * 4, 0x00550055);
            flash.write32(FLASH_BASE + 0x555 * 4, 0x00A000A0);
            flash.write32(address, 0xFFFFFFFF);
            benchmark::DoNotOptimize(flash.read32(address));
        }
        address = address + 4 < FLASH_BASE + 0x02000000u ? address + 4 : SYSTEM_REGION_START;
    }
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
    std::printf("\nmedians\n");
    for (const char* layout : kLayouts) {
        const std::string bus = std::string("BusAccess/") + layout;
        const std::string restore = std::string("SystemRestore/") + layout;
        if (!reporter.seconds.count(bus) || !reporter.seconds.count(restore))
            continue;
        std::printf("%-12s one emulated bus access: %.1f ns\n", layout, reporter.seconds[bus] / 5 * 1e9);
        std::printf("%-12s erase + program + verify of the 31.5 MiB system region: %.3f s "
                    "(%.0f allocations in all runs)\n",
                    layout, reporter.seconds[restore], reporter.allocations[restore]);
        if (copy > 0)
            std::printf("%-12s ratio to memcpy of the same bytes (%.2f ms): %.0fx\n", layout, copy * 1e3,
                        reporter.seconds[restore] / copy);
    }
    return 0;
}
