/*
 * Turns the process's argument string into a CommandLine. SplitWords breaks the line at blanks
 * outside double quotes, and SwitchName, FindVerb and the four switch names then match each word,
 * ignoring case. A verb, /log or /run takes the word after it as its argument unless that word is
 * empty or is itself a known switch. Only the first usage error is kept, and when no verb is given
 * every error is dropped. VerbWord and AsksForServiceMode reuse the same table and parser.
 */
#include "app/CommandLine.h"

#include <cwctype>
#include <iterator>
#include <vector>

namespace {

struct KnownVerb {
    Verb verb;
    std::wstring_view word;
};

// FindVerb and VerbWord both read this one table; a verb's word is its switch without the leading
// "/" or "-".
constexpr KnownVerb kVerbs[] = {
    {Verb::Backup, L"backup"},
    {Verb::Compare, L"compare"},
    {Verb::Restore, L"restore"},
    {Verb::UpdateOs, L"update-os"},
    {Verb::DumpRegistry, L"dump-registry"},
    {Verb::RestoreRegistry, L"restore-registry"},
};

constexpr std::wstring_view kServiceSwitch = L"service";
constexpr std::wstring_view kNoRestartSwitch = L"norestart";
constexpr std::wstring_view kLogSwitch = L"log";
constexpr std::wstring_view kRunSwitch = L"run";

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

bool IsRunId(std::wstring_view id)
{
    // Accepts 1 to kMaxRunIdLength characters of ASCII letters, digits and '-'; "ab_c" fails at
    // the '_'.
    if (id.empty() || id.size() > kMaxRunIdLength)
        return false;
    for (const wchar_t c : id)
        if (!((c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9') || c == L'-'))
            return false;
    return true;
}

bool SameIgnoringCase(std::wstring_view a, std::wstring_view b)
{
    // Words of different length never match; otherwise each pair is compared after towlower, so
    // "SERVICE" equals "service".
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::towlower(a[i]) != std::towlower(b[i]))
            return false;
    return true;
}

struct Word {
    std::wstring text;
    bool quoted = false;  // a quote in it: a file, never a switch
};

std::vector<Word> SplitWords(std::wstring_view line)
{
    std::vector<Word> words;
    size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && IsBlank(line[at]))
            ++at;
        if (at == line.size())
            break;
        Word word;
        bool inQuotes = false;
        // A quote toggles inQuotes and is dropped, so blanks inside quotes stay in the word: "C:\a
        // b.bak" in quotes gives the one word C:\a b.bak with quoted set. An unclosed quote runs
        // to the end of the line.
        for (; at < line.size() && (inQuotes || !IsBlank(line[at])); ++at) {
            if (line[at] == L'"') {
                inQuotes = !inQuotes;
                word.quoted = true;
            } else {
                word.text.push_back(line[at]);
            }
        }
        // A word made only of quotes is kept with empty text, which fileAfter refuses as a file.
        words.push_back(std::move(word));
    }
    return words;
}

// The name of a switch ("service" for "/service"), or empty for a word that
// is not one. A quoted switch is still one: shortcuts quote their arguments.
std::wstring_view SwitchName(const Word& word)
{
    const std::wstring_view text = word.text;
    // A lone "/" or "-" is not a switch; "-log" gives "log".
    if (text.size() < 2 || (text[0] != L'/' && text[0] != L'-'))
        return {};
    return text.substr(1);
}

const KnownVerb* FindVerb(std::wstring_view name)
{
    for (const KnownVerb& verb : kVerbs)
        if (SameIgnoringCase(name, verb.word))
            return &verb;
    return nullptr;
}

bool IsKnownSwitch(std::wstring_view name)
{
    return FindVerb(name) != nullptr || SameIgnoringCase(name, kServiceSwitch) ||
           SameIgnoringCase(name, kNoRestartSwitch) || SameIgnoringCase(name, kLogSwitch) ||
           SameIgnoringCase(name, kRunSwitch);
}

}  // namespace

CommandLine ParseCommandLine(std::wstring_view line)
{
    CommandLine command;
    std::wstring stray;  // the first word not understood
    const std::vector<Word> words = SplitWords(line);
    // The word after a verb, /log or /run is its file (or identifier),
    // unless it is one of ours.
    const auto fileAfter = [&](size_t& i, std::wstring& file, std::wstring_view what,
                               std::wstring_view needs = L" needs a file.") {
        // For "/restore /log x" the next word is a known switch, so the restore file stays empty
        // and the error becomes "/restore needs a file.". A later error never replaces an earlier
        // one.
        if (i + 1 < words.size() && !IsKnownSwitch(SwitchName(words[i + 1])) && !words[i + 1].text.empty()) {
            file = words[++i].text;
            return;
        }
        if (command.usageError.empty())
            command.usageError = std::wstring(what) + std::wstring(needs);
    };
    for (size_t i = 0; i < words.size(); ++i) {
        const std::wstring_view name = SwitchName(words[i]);
        if (const KnownVerb* verb = FindVerb(name)) {
            // A second verb is an error, yet it still replaces the first and reads its own file.
            if (command.verb != Verb::None && command.usageError.empty())
                command.usageError = L"Only one operation can be asked for at a time.";
            command.verb = verb->verb;
            fileAfter(i, command.file, L"/" + std::wstring(verb->word));
        } else if (SameIgnoringCase(name, kServiceSwitch)) {
            command.service = true;
        } else if (SameIgnoringCase(name, kNoRestartSwitch)) {
            command.noRestart = true;
        } else if (SameIgnoringCase(name, kLogSwitch)) {
            fileAfter(i, command.logPath, L"/log");
        } else if (SameIgnoringCase(name, kRunSwitch)) {
            std::wstring id;
            fileAfter(i, id, L"/run", L" needs an identifier.");
            // A rejected identifier leaves runId empty. The error names it, unless /run had no
            // word, in which case fileAfter has already set one.
            if (IsRunId(id))
                command.runId = std::move(id);
            else if (!id.empty() && command.usageError.empty())
                command.usageError = L"\"" + id + L"\" is not a run identifier (1 to 32 of A-Z, a-z, 0-9 and -).";
        } else if (stray.empty()) {
            // Unknown switches such as "/foo" land here too. Only the first unknown word is kept.
            stray = words[i].text;
        }
    }
    if (command.verb == Verb::None) {
        // The windows start as always; only a verb's words must all be right.
        command.usageError.clear();
        return command;
    }
    // Any error met during the loop ranks above a stray word.
    if (command.usageError.empty() && !stray.empty())
        command.usageError = L"\"" + stray + L"\" is not understood.";
    return command;
}

std::wstring_view VerbWord(Verb verb)
{
    for (const KnownVerb& known : kVerbs)
        if (known.verb == verb)
            return known.word;
    // Verb::None has no entry in the table, so it falls through to the empty view.
    return {};
}

// Runs the full parser, so the switch is found with "/" or "-", in any case, and inside quotes.
bool AsksForServiceMode(std::wstring_view commandLine) { return ParseCommandLine(commandLine).service; }
