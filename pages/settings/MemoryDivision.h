#pragma once

#include <windows.h>

// The memory group counts in three units: pages of RAM, kilobytes and
// positions of the memory slider. Each is 64-bit and signed: sums and
// differences of the platform's 32-bit figures neither wrap nor overflow,
// and a limit that falls below zero stays below zero.
using PageCount = long long;
using Kilobytes = long long;
using SliderPosition = long long;

// How the controller's RAM is divided, as the memory regulation group shows
// it.
struct MemoryFigures {
    Kilobytes pageSizeKB = 0;
    PageCount totalPages = 0;
    PageCount storagePages = 0;
    PageCount storageInUsePages = 0;
    PageCount programInUsePages = 0;
};

// One position of the memory slider stands for this many pages.
inline constexpr PageCount kPagesPerPosition = 16;
inline constexpr SliderPosition PositionOf(PageCount pages) { return pages / kPagesPerPosition; }
inline constexpr PageCount PagesOf(SliderPosition position) { return position * kPagesPerPosition; }

// Fills `figures` from the platform's division, object store and memory
// status. A page size under 1 KiB would make every kilobyte figure zero and
// leave the limits dividing by it, so such figures are refused: false, and
// `figures` is left as it was.
bool ReadMemoryFigures(MemoryFigures& figures);

// Where the boundary may go: the band in slider positions, from the storage
// in use up to the program memory in use plus 48 free pages, and the 128 KB
// of program memory that an apply keeps back, in pages.
struct MemoryLimits {
    SliderPosition bandLow = 0;
    SliderPosition bandHigh = 0;
    PageCount reservePages = 0;
};

MemoryLimits LimitsOf(const MemoryFigures& figures);

// Asks the platform to give `storagePages` pages to storage; true when it
// moved the boundary at once. A count below zero or beyond 32 bits is no
// division at all: it is refused without asking.
bool RequestMemoryDivision(PageCount storagePages);
