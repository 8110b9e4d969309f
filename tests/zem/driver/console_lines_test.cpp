// The printed lines with known figures: their exact texts, widths and the
// arithmetic of the report (1024-byte k in the first line, 1000-byte k in the
// second, truncating divisions).
#include "zem/driver/console_lines.h"

#include <gtest/gtest.h>

namespace {

using zem::cli::CommandLine;

TEST(ConsoleLines, InformationLinesWhenCompressing) {
    CommandLine cl;
    cl.source = "dir/a b.txt";
    cl.settings.levelLimit = 9;
    cl.settings.blockBudget = 64;
    cl.settings.sseDepth = 0;
    EXPECT_EQ(zem::cli::informationLines(cl, "a b.zem"), " \u25A0  Input file: \"dir/a b.txt\"\n"
                                                         " \u25A0 Output file: \"a b.zem\"\n"
                                                         " \u25A0 Using model order 8.\n"
                                                         " \u25A0 Using up to 64M of RAM.\n"
                                                         " \u25A0 SSE Depth = 0\n");
    EXPECT_EQ(zem::cli::passStartLine(false), " \u25A0 Encoding...\n");
}

TEST(ConsoleLines, InformationLinesWhenDecompressingNameOnlyTheFiles) {
    CommandLine cl;
    cl.source = "x.zem";
    cl.settings.decodeMode = true;
    cl.settings.levelLimit = 0; // order -1 would show if settings were printed
    EXPECT_EQ(zem::cli::informationLines(cl, "x.unp"), " \u25A0  Input file: \"x.zem\"\n"
                                                       " \u25A0 Output file: \"x.unp\"\n");
    EXPECT_EQ(zem::cli::passStartLine(true), " \u25A0 Decoding...\n");
}

TEST(ConsoleLines, ProgressLine) {
    EXPECT_EQ(zem::cli::progressLine(512, 152089, 371, 5), "\rInp=512/152089 Out=371 M20480");
    EXPECT_EQ(zem::cli::progressLine(0, 0, 4, 0), "\rInp=0/0 Out=4 M0");
    // The most pages a budget of 2047 blocks can hold.
    EXPECT_EQ(zem::cli::progressLine(7, 7, 9, 2047 * 256), "\rInp=7/7 Out=9 M2146435072");
}

TEST(ConsoleLines, ReportLines) {
    EXPECT_EQ(zem::cli::reportLines(12345, 2048000, 300, 152089),
              "You'd just wasted 12.345s; 2000k of reserved memory left unused.\n"
              "152089  1228k/2048k 12.345s\n");
    EXPECT_EQ(zem::cli::reportLines(5, 1023, 0, 4),
              "You'd just wasted 0.005s; 0k of reserved memory left unused.\n"
              "     4     0k/   1k 0.005s\n");
    EXPECT_EQ(zem::cli::reportLines(61000, 0, 1, 12345678),
              "You'd just wasted 61.000s; 0k of reserved memory left unused.\n"
              "12345678     4k/   0k 61.000s\n");
}

} // namespace
