// Printing through stdio, unbuffered for progress lines only.
#include "zem/driver/console.h"

#include "zem/driver/messages.h"

namespace zem::cli {

// Any non-empty text counts as ending an open progress line; an empty string leaves `progressOpen`
// as it was.
void Console::print(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), out);
    if (!text.empty()) progressOpen = false;
}

void Console::progress(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), out);
    std::fflush(out);
    progressOpen = true;
}

void Console::fatal(std::string_view message, bool verbose) {
    if (verbose) print(banner);
    print(message);
}

void Console::failure(std::string_view message) {
    // A line feed goes in first only when a progress line is still open and the message does not
    // already begin with its own line feed.
    if (progressOpen && !message.starts_with('\n')) print("\n");
    print(message);
}

} // namespace zem::cli
