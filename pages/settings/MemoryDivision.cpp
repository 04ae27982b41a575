#include "pages/settings/MemoryDivision.h"

#include "ce/Memory.h"

namespace {

constexpr DWORD kFreeProgramPages = 48;
constexpr DWORD kReserveKB = 128;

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
    const DWORD pageSizeKB = pageSize / 1024;
    const DWORD pageBytes = pageSizeKB * 1024;
    figures.pageSizeKB = pageSizeKB;
    figures.totalPages = storagePages + programPages;
    figures.storagePages = storagePages;
    figures.storageInUsePages = storagePages - store.freeSize / pageSize;
    figures.programInUsePages = status.totalPhys / pageBytes - status.availPhys / pageBytes + 1;
    return true;
}

MemoryLimits LimitsOf(const MemoryFigures& figures)
{
    MemoryLimits limits;
    limits.bandLow = static_cast<int>(figures.storageInUsePages / kPagesPerPosition);
    // Signed: programs that leave fewer than 48 pages give a band that ends
    // below zero, not one that wraps round to the top of the range.
    const long long room = static_cast<long long>(figures.totalPages) - figures.programInUsePages - kFreeProgramPages;
    limits.bandHigh = static_cast<int>(room / kPagesPerPosition);
    limits.reservePages = static_cast<int>(kReserveKB / figures.pageSizeKB);
    return limits;
}
