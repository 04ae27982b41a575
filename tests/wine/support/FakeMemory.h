#pragma once

#include <windows.h>

#include <functional>
#include <vector>

#include "ce/Memory.h"

namespace testing_support {

// A scripted RAM division: answers the queries from its fields and each
// division request from `decide` (default: accepted). An accepted request
// moves the boundary, and the free room of each side with it, so later
// queries see it. Every request is recorded.
class FakeMemory final : public ce::SystemMemory {
public:
    BOOL QueryDivision(DWORD& storage, DWORD& program, DWORD& size) override;
    DWORD SetDivision(DWORD storage) override;
    BOOL QueryStoreInformation(ce::StoreInformation& store) override;
    void QueryMemoryStatus(ce::MemoryStatus& status) override;

    // Sets the figures from counts of pages: how many pages each side has and
    // how many each uses.
    void Divide(DWORD pageBytes, DWORD storage, DWORD program, DWORD storageUsed, DWORD programUsed);

    // A 64 MiB controller: 16,384 pages of 4 KiB, a quarter storage.
    DWORD pageSize = 4096;
    DWORD storagePages = 4096;
    DWORD programPages = 12288;
    DWORD storeFree = 3072 * 4096;
    DWORD totalPhys = 12288 * 4096;
    DWORD availPhys = 10240 * 4096;

    std::function<DWORD(DWORD storagePages)> decide = [](DWORD) { return ce::kDivisionChanged; };
    std::vector<DWORD> requests;
    std::vector<DWORD> statusLengths;  // the length each status request carried
};

}  // namespace testing_support
