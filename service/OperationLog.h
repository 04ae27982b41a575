#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "backup/Backup.h"

// One line per command run, appended to a log on the controller, so that a
// provisioning script (or the person after it) can tell what each run did
// to which controller without having watched it.
namespace service {

// What a file was when a command used it.
struct FileFacts {
    std::optional<std::uint64_t> size;     // none: the file cannot be opened
    std::optional<std::uint32_t> checkSum; // the four CheckSUM bytes, first byte highest
};

// The size of the file and its CheckSUM: for a system backup file the one
// it stores after `contentSize` bytes of content; for any other file
// (no `contentSize`) the one the backup routines would compute over the
// whole file.
FileFacts ReadFileFacts(const char* path, std::optional<std::uint32_t> contentSize);

// Text is 8-bit, a character per byte (as the command's paths are, made
// from the low byte of each wide character).
struct LogEntry {
    std::string time;   // ISO 8601, "2026-12-13T15:20:01+01:00"
    std::string serial; // the controller's serial number, 16 hex digits
    // The caller's identifier of the run ("/run ID"); the line carries
    // `run=` only when one was given, so lines of runs without one read as
    // they always did.
    std::string run;
    std::string verb;   // "restore"
    std::string file;
    FileFacts facts;
    // The blocks changed (for a comparison: that differ) and the chips'
    // time for them; none where the command does not count blocks.
    std::optional<BlockTally> blocks;
    std::uint64_t wallMilliseconds = 0;
    int code = 0;
    std::string result; // in words, with the reason of a refusal
};

// The entry as one line of `key=value` fields in the logfmt convention that
// a plant's log tools read (Loki, the Go and npm logfmt libraries), ended by
// a line feed and in UTF-8. A value that is empty or holds a blank, `=`, a
// quote, a backslash or a control character is quoted, with `\"` and `\\`
// inside and every control character escaped (`\n`, `\r`, `\t`, `\u00XX`):
// whatever a file name holds, one run is one line and no field can imitate
// another.
std::string FormatLogLine(const LogEntry& entry);

// A value as FormatLogLine writes it.
std::string LogfmtValue(std::string_view text);

// Appends the line; false when the log cannot be written.
bool AppendLogLine(const char* path, std::string_view line);

}  // namespace service
