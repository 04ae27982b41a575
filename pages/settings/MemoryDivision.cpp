#include "pages/settings/MemoryDivision.h"

#include <algorithm>

#include "ce/Memory.h"

namespace {

constexpr PageCount kFreeProgramPages = 48;
constexpr Kilobytes kReserveKB = 128;

}  // namespace

bool ReadMemoryFigures(MemoryFigures& figures)
{
    DWORD storagePages = 0, programPages = 0, pageSize = 0;
    ce::QueryMemoryDivision(storagePages, programPages, pageSize);
    ce::StoreInformation store{};
    ce::QueryStoreInformation(store);
    ce::MemoryStatus status{};
    status.length = sizeof(status);
    ce::QueryMemoryStatus(status);

    if (pageSize < 1024)
        return false;
    const Kilobytes pageSizeKB = pageSize / 1024;
    const long long pageBytes = pageSizeKB * 1024;
    figures.pageSizeKB = pageSizeKB;
    figures.totalPages = PageCount{storagePages} + programPages;
    figures.storagePages = storagePages;
    // A store or a memory status that reports more free than there is has
    // nothing in use, not a count that wraps round to billions.
    figures.storageInUsePages = std::max<PageCount>(PageCount{storagePages} - store.freeSize / pageSize, 0);
    figures.programInUsePages = std::max<PageCount>(status.totalPhys / pageBytes - status.availPhys / pageBytes, 0) + 1;
    return true;
}

MemoryLimits LimitsOf(const MemoryFigures& figures)
{
    MemoryLimits limits;
    limits.bandLow = PositionOf(figures.storageInUsePages);
    // Programs that leave fewer than 48 pages give a band that ends below
    // zero, not one that wraps round to the top of the range.
    limits.bandHigh = PositionOf(figures.totalPages - figures.programInUsePages - kFreeProgramPages);
    limits.reservePages = kReserveKB / figures.pageSizeKB;
    return limits;
}

bool RequestMemoryDivision(PageCount storagePages)
{
    if (storagePages < 0 || storagePages > PageCount{MAXDWORD})
        return false;
    return ce::SetMemoryDivision(static_cast<DWORD>(storagePages)) == ce::kDivisionChanged;
}
