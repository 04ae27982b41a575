#pragma once

#include <windows.h>

// How the controller's RAM is divided, in pages unless a name says
// otherwise, as the memory regulation group shows it.
struct MemoryFigures {
    DWORD pageSizeKB = 0;
    DWORD totalPages = 0;
    DWORD storagePages = 0;
    DWORD storageInUsePages = 0;
    DWORD programInUsePages = 0;
};

// One position of the memory slider stands for this many pages.
inline constexpr int kPagesPerPosition = 16;

// Fills `figures` from the platform's division, object store and memory
// status. A page size under 1 KiB would make every kilobyte figure zero and
// leave the limits dividing by it, so such figures are refused: false, and
// `figures` is left as it was.
bool ReadMemoryFigures(MemoryFigures& figures);

// Where the boundary may go: the band in slider positions, from the storage
// in use up to the program memory in use plus 48 free pages, and the 128 KB
// of program memory that an apply keeps back, in pages.
struct MemoryLimits {
    int bandLow = 0;
    int bandHigh = 0;
    int reservePages = 0;
};

MemoryLimits LimitsOf(const MemoryFigures& figures);
