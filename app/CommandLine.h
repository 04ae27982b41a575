#pragma once

#include <string_view>

// True when the command line asks for service mode ("/service", or
// "-service", in any case). Other words are ignored: a shortcut with a stray
// argument still starts the program as usual.
bool AsksForServiceMode(std::wstring_view commandLine);
