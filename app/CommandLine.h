#pragma once

#include <string>
#include <string_view>

// The service operations a provisioning script starts without a person at
// the screen; none of them opens the launcher or a configuration window.
enum class Verb { None, Backup, Compare, Restore, UpdateOs, DumpRegistry, RestoreRegistry };

// What a command line asks for. Words are separated by blanks; double
// quotes group blanks into a word and are dropped. Switches and verbs begin
// with "/" or "-" and are read in any case.
struct CommandLine {
    bool service = false;      // "/service": the windows with every page
    Verb verb = Verb::None;
    std::wstring file;         // the verb's file
    bool noRestart = false;    // "/norestart": the caller restarts later
    std::wstring logPath;      // "/log PATH"; empty for the default log
    // "/run ID": the caller's name for this run, carried by its log line so
    // that the caller can tell its own line from another run's of the same
    // verb and file. Empty when not given, or when the ID is not one.
    std::wstring runId;
    // Not empty when a verb was asked for wrongly (its file missing, a
    // second verb, a word that is not understood next to a verb): then
    // nothing is done. Without a verb, words that are not understood are
    // ignored, as a shortcut with a stray argument still starts the program.
    std::wstring usageError;
};

CommandLine ParseCommandLine(std::wstring_view line);

// A run identifier's longest form; its characters are A-Z, a-z, 0-9 and '-',
// so that it goes into a log line unquoted and no shell treats it specially.
inline constexpr std::size_t kMaxRunIdLength = 32;

// The word that asks for a verb ("restore" for Verb::Restore); empty for
// Verb::None.
std::wstring_view VerbWord(Verb verb);

// True when the command line asks for service mode ("/service", or
// "-service", in any case).
bool AsksForServiceMode(std::wstring_view commandLine);
