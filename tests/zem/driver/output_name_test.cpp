// Default destination names: base name of the source, last extension replaced.
#include "zem/driver/output_name.h"

#include <gtest/gtest.h>

namespace {

// The expected names strip everything up to the last '/', '\\' or ':', then swap the text from the
// base name's last dot for ".zem", or ".unp" when decoding.
TEST(OutputName, DefaultNames) {
    struct Case {
        const char* source;
        bool decodeMode;
        const char* expected;
    };
    // A dot only in a folder name is no extension ("dir.d/name"), and ".cfg" and "dir/" both give
    // ".zem".
    const Case cases[] = {
        {"dir/sub/name.txt", false, "name.zem"},
        {"C:name.txt", false, "name.zem"},
        {"dir\\name.txt", false, "name.zem"},
        {"a.b.c", false, "a.b.zem"},
        {"name", false, "name.zem"},
        {"name.", false, "name.zem"},
        {".cfg", false, ".zem"},
        {"dir.d/name", false, "name.zem"},
        {"dir/", false, ".zem"},
        {"/home/me/notes.txt", false, "notes.zem"},
        {"x.zem", true, "x.unp"},
        {"../archive/x.tar.zem", true, "x.tar.unp"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(zem::cli::defaultOutputName(c.source, c.decodeMode), c.expected) << c.source;
}

} // namespace
