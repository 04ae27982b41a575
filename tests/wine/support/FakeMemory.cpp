/*
 * Serves the memory queries from its page counts and byte figures. SetDivision rewrites those same
 * fields once decide accepts a request, so later QueryDivision, QueryStoreInformation and
 * QueryMemoryStatus calls all see the new boundary.
 */
#include "support/FakeMemory.h"

namespace testing_support {

BOOL FakeMemory::QueryDivision(DWORD& storage, DWORD& program, DWORD& size)
{
    storage = storagePages;
    program = programPages;
    size = pageSize;
    return TRUE;
}

DWORD FakeMemory::SetDivision(DWORD storage)
{
    requests.push_back(storage);
    const DWORD answer = decide(storage);
    if (answer == ce::kDivisionChanged) {
        // What each side uses stays in use: the free room moves with the
        // boundary.
        const DWORD total = storagePages + programPages;
        // Example with 4 KiB pages: growing storage from 4096 to 5120 pages gives moved = 1024 ×
        // 4096 = 4 MiB, which is added to storeFree and taken from both program figures. Shrinking
        // to 3072 wraps moved to 2^32 − 4 MiB, so the same sums take 4 MiB off instead.
        const DWORD moved = (storage - storagePages) * pageSize;  // modulo 2^32, as the sums below
        storeFree += moved;
        totalPhys -= moved;
        availPhys -= moved;
        storagePages = storage;
        programPages = total - storage;
    }
    return answer;
}

BOOL FakeMemory::QueryStoreInformation(ce::StoreInformation& store)
{
    store.storeSize = storagePages * pageSize;
    store.freeSize = storeFree;
    return TRUE;
}

void FakeMemory::QueryMemoryStatus(ce::MemoryStatus& status)
{
    statusLengths.push_back(status.length);
    status.totalPhys = totalPhys;
    status.availPhys = availPhys;
}

void FakeMemory::Divide(DWORD pageBytes, DWORD storage, DWORD program, DWORD storageUsed, DWORD programUsed)
{
    pageSize = pageBytes;
    storagePages = storage;
    programPages = program;
    storeFree = (storage - storageUsed) * pageBytes;
    totalPhys = program * pageBytes;
    availPhys = (program - programUsed) * pageBytes;
}

}  // namespace testing_support
