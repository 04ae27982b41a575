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

struct LogEntry {
    std::string when;   // local time, "2026-12-13 15:20:01"
    std::string serial; // the controller's serial number, 16 hex digits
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

// The entry as one line of `name=value` fields, ended by a line feed.
// Values that may hold blanks or quotes are quoted, with their quotes
// doubled.
std::string FormatLogLine(const LogEntry& entry);

// Appends the line; false when the log cannot be written.
bool AppendLogLine(const char* path, std::string_view line);

}  // namespace service
