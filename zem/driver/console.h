// Where zem's text goes: standard output, failures included. The console
// remembers whether a progress line is still open (progress lines end without
// a line feed) so that a failure message starts on a line of its own.
#pragma once

#include <cstdio>
#include <string_view>

namespace zem::cli {

struct Console {
    std::FILE* out = stdout;   // the stream everything is printed on
    bool progressOpen = false; // a progress line was printed and not yet ended

    void print(std::string_view text);
    // Prints a progress line and flushes it, so that it shows while the pass runs.
    void progress(std::string_view line);
    // A failure found before the run: the banner first when verbose.
    void fatal(std::string_view message, bool verbose);
    // A failure of the run itself, shown without the banner.
    void failure(std::string_view message);
};

} // namespace zem::cli
