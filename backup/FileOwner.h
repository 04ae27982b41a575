#pragma once

#include <cstdio>
#include <memory>

// A C file that is closed whichever way a routine leaves.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;
