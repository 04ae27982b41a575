#include "pages/settings/MemoryDivision.h"

#include <algorithm>

#include "ce/Memory.h"

namespace {

constexpr Pages kFreeProgramPages = 48;
constexpr Pages kReserveKB = 128;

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
    const Pages pageSizeKB = pageSize / 1024;
    const Pages pageBytes = pageSizeKB * 1024;
    figures.pageSizeKB = pageSizeKB;
    figures.totalPages = Pages{storagePages} + programPages;
    figures.storagePages = storagePages;
    // A store or a memory status that reports more free than there is has
    // nothing in use, not a count that wraps round to billions.
    figures.storageInUsePages = std::max<Pages>(Pages{storagePages} - store.freeSize / pageSize, 0);
    figures.programInUsePages = std::max<Pages>(status.totalPhys / pageBytes - status.availPhys / pageBytes, 0) + 1;
    return true;
}

MemoryLimits LimitsOf(const MemoryFigures& figures)
{
    MemoryLimits limits;
    limits.bandLow = figures.storageInUsePages / kPagesPerPosition;
    // Programs that leave fewer than 48 pages give a band that ends below
    // zero, not one that wraps round to the top of the range.
    limits.bandHigh = (figures.totalPages - figures.programInUsePages - kFreeProgramPages) / kPagesPerPosition;
    limits.reservePages = kReserveKB / figures.pageSizeKB;
    return limits;
}

bool RequestMemoryDivision(Pages storagePages)
{
    if (storagePages < 0 || storagePages > Pages{MAXDWORD})
        return false;
    return ce::SetMemoryDivision(static_cast<DWORD>(storagePages)) == ce::kDivisionChanged;
}
