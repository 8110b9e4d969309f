// Progress pacing with a scripted tick source: the tick is read only at every
// 512th position, and a line is due at most once per 500 ms, compared unsigned.
#include "zem/driver/progress_pacer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

struct Script {
    std::vector<std::uint32_t> ticks; // values returned by successive readings
    std::size_t reads = 0;
    std::uint32_t operator()() { return ticks.at(reads++); }
};

// Offers positions 1..last and returns the positions at which a line was due.
std::vector<std::uint32_t> run(zem::cli::ProgressPacer& pacer, Script& script, std::uint32_t last) {
    std::vector<std::uint32_t> due;
    for (std::uint32_t p = 1; p <= last; ++p)
        if (pacer.due(p, [&] { return script(); })) due.push_back(p);
    return due;
}

TEST(ProgressPacer, ReadsTheTickEvery512PositionsAndShowsAtMostEvery500Ms) {
    zem::cli::ProgressPacer pacer(1000);
    Script script{{1000, 1200, 1499, 1500, 1999, 2600, 2700}};
    EXPECT_EQ(run(pacer, script, 7 * 512 + 511),
              (std::vector<std::uint32_t>{512, 4 * 512, 6 * 512}));
    EXPECT_EQ(script.reads, 7u);
}

TEST(ProgressPacer, FirstLineWaitsForTheStartTickOnly) {
    zem::cli::ProgressPacer pacer(5000);
    Script script{{4999, 5000}};
    EXPECT_EQ(run(pacer, script, 1024), (std::vector<std::uint32_t>{1024}));
}

TEST(ProgressPacer, ComparesWrappingTicksUnsigned) {
    // Near the wrap the next tick wraps to a small value, so a reading taken
    // before the counter wraps is at or after it; after the wrap the counter
    // has to catch up with it.
    zem::cli::ProgressPacer pacer(0xFFFFFF00u);
    Script script{{0xFFFFFF00u, 0xFFFFFF10u, 5, 259, 260}};
    EXPECT_EQ(run(pacer, script, 5 * 512), (std::vector<std::uint32_t>{512, 1024, 5 * 512}));
    EXPECT_EQ(pacer.nextTick, 760u);
}

} // namespace
