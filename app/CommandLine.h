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
    // Not empty when a verb was asked for wrongly (its file missing, a
    // second verb, a word that is not understood next to a verb): then
    // nothing is done. Without a verb, words that are not understood are
    // ignored, as a shortcut with a stray argument still starts the program.
    std::wstring usageError;
};

CommandLine ParseCommandLine(std::wstring_view line);

// The word that asks for a verb ("restore" for Verb::Restore); empty for
// Verb::None.
std::wstring_view VerbWord(Verb verb);

// True when the command line asks for service mode ("/service", or
// "-service", in any case).
bool AsksForServiceMode(std::wstring_view commandLine);
