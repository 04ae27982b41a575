#pragma once

#include <cstddef>
#include <string_view>

#include "flash/Progress.h"
#include "service/Operations.h"

// What the page's four backup commands share around the service operations.

// Runs a service operation with the backup routines' own messages shown in
// the application's box (the stop icon for a failure, the information icon
// for a success) and its progress where a window has asked for it. Nothing
// else of the program can start meanwhile. When another program writes the
// flash, says so and does nothing (Outcome::Busy).
service::Result RunServiceOperation(service::Result (&operation)(const char*, ProgressObserver*), const char* path);

// Makes the routines' 8-bit path by keeping each character's low byte. A
// path that would not fit `size` bytes with its terminator, or whose
// characters would turn into others, is refused with a message naming the
// reason before anything is touched (false).
bool ToBackupPath(std::wstring_view text, char* path, std::size_t size);
