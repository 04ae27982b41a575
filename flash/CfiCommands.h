#pragma once

#include <cstdint>

// The vocabulary of CFI NOR chips: command bytes, query table offsets and
// status bits of the two command families. The driver speaks it and the chip
// emulator answers it, so both name every byte here once.
namespace cfi {

// ---------------------------------------------------------------- query

// Every part enters query mode on 0x98; AMD-style parts only when it is
// written at word 0x55.
inline constexpr std::uint8_t kQuery = 0x98;
inline constexpr std::uint32_t kQueryWord = 0x55;

// Offsets in the query table, in chip words (one byte of answer per word).
namespace query {
inline constexpr std::uint32_t kLetters = 0x10; // 'Q', 'R', 'Y'
inline constexpr std::uint8_t kLetterQ = 'Q';
inline constexpr std::uint8_t kLetterR = 'R';
inline constexpr std::uint8_t kLetterY = 'Y';
inline constexpr std::uint32_t kPrimaryCommandSet = 0x13; // 2 bytes
// Typical times, 2^n: microseconds for programs, milliseconds for erases.
// 0 means the chip does not offer the operation.
inline constexpr std::uint32_t kTypicalUnitProgram = 0x1F;
inline constexpr std::uint32_t kTypicalBufferProgram = 0x20;
inline constexpr std::uint32_t kTypicalBlockErase = 0x21;
inline constexpr std::uint32_t kTypicalChipErase = 0x22;
// Longest times, 2^n times the typical one.
inline constexpr std::uint32_t kMaxUnitProgram = 0x23;
inline constexpr std::uint32_t kMaxBufferProgram = 0x24;
inline constexpr std::uint32_t kMaxBlockErase = 0x25;
inline constexpr std::uint32_t kMaxChipErase = 0x26;
inline constexpr std::uint32_t kDeviceSize = 0x27;      // 2^n bytes
inline constexpr std::uint32_t kInterface = 0x28;       // 2 bytes: x8, x16, x8/x16, x32
inline constexpr std::uint32_t kWriteBufferSize = 0x2A; // 2 bytes: 2^n bytes, 0 for none
inline constexpr std::uint32_t kRegionCount = 0x2C;
// Erase block regions, 4 bytes each: block count - 1 (2 bytes), then block
// size / 256 (2 bytes, 0 meaning 128 bytes).
inline constexpr std::uint32_t kRegionTable = 0x2D;
inline constexpr std::uint32_t kRegionEntryBytes = 4;
inline constexpr std::uint32_t kMaxRegions = 8;
inline constexpr std::uint32_t kSmallestBlock = 128;
} // namespace query

// Primary command set codes (query offset 0x13).
inline constexpr std::uint32_t kIntelCommandSet = 1;
inline constexpr std::uint32_t kAmdCommandSet = 2;

// ---------------------------------------------------------------- Intel-style

namespace intel {
inline constexpr std::uint8_t kReadArray = 0xFF;
inline constexpr std::uint8_t kReadStatus = 0x70;
inline constexpr std::uint8_t kClearStatus = 0x50;
inline constexpr std::uint8_t kProgram = 0x40;
inline constexpr std::uint8_t kProgramAlternate = 0x10;
inline constexpr std::uint8_t kBlockErase = 0x20;
inline constexpr std::uint8_t kConfirm = 0xD0;
// Write to buffer: answers with the extended status (bit 7 set when the
// buffer is free), then takes the word count less one, the data and 0xD0.
inline constexpr std::uint8_t kWriteToBuffer = 0xE8;

// Status register bits.
inline constexpr unsigned kReadyBit = 7;
inline constexpr unsigned kEraseErrorBit = 5;
inline constexpr unsigned kProgramErrorBit = 4;
inline constexpr std::uint8_t kReady = 1u << kReadyBit;
inline constexpr std::uint8_t kEraseError = 1u << kEraseErrorBit;
inline constexpr std::uint8_t kProgramError = 1u << kProgramErrorBit;
inline constexpr std::uint8_t kVoltageLow = 0x08;
inline constexpr std::uint8_t kLocked = 0x02;
// What 0x50 clears.
inline constexpr std::uint8_t kErrorBits = kEraseError | kProgramError | kVoltageLow | kLocked;
} // namespace intel

// ---------------------------------------------------------------- AMD-style

namespace amd {
// Unlock cycles, at chip words that the chip decodes from A10-A0.
inline constexpr std::uint32_t kUnlock1Word = 0x555;
inline constexpr std::uint32_t kUnlock2Word = 0x2AA;
inline constexpr std::uint32_t kCommandAddressMask = 0x7FF;
inline constexpr std::uint8_t kUnlock1 = 0xAA;
inline constexpr std::uint8_t kUnlock2 = 0x55;
inline constexpr std::uint8_t kProgram = 0xA0;
inline constexpr std::uint8_t kEraseSetup = 0x80;
inline constexpr std::uint8_t kSectorErase = 0x30;
inline constexpr std::uint8_t kChipErase = 0x10;
inline constexpr std::uint8_t kReset = 0xF0;
// Write buffer: 0x25 at the sector, the word count less one at the sector,
// the data, then 0x29 at the sector starts the program.
inline constexpr std::uint8_t kWriteBuffer = 0x25;
inline constexpr std::uint8_t kProgramBuffer = 0x29;

// Status bits read while an embedded operation runs.
inline constexpr unsigned kDataPollBit = 7;  // DQ7: complement of data bit 7; 0 while erasing
inline constexpr unsigned kTimeLimitBit = 5; // DQ5: the operation exceeded its time limit
inline constexpr std::uint8_t kDataPoll = 1u << kDataPollBit;
inline constexpr std::uint8_t kToggle = 0x40;     // DQ6: toggles on every read while busy
inline constexpr std::uint8_t kTimeLimit = 1u << kTimeLimitBit;
inline constexpr std::uint8_t kEraseTimer = 0x08; // DQ3: the sector erase has started
inline constexpr std::uint8_t kBufferAbort = 0x02; // DQ1: a write-buffer program was aborted
} // namespace amd

} // namespace cfi
