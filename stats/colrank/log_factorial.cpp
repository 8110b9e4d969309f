// The running sum of float-rounded base-2 logarithms, run by whole runs of
// equal terms. Both shortcuts rest on facts about doubles that the tests check
// against the plain loop:
// - Runs: log2 in double precision is accurate to about one unit in the last
//   place, far less than the gap between log2(i) and log2(i + 1) for any i below
//   2^46, so the computed logarithms rise strictly with i and their float
//   roundings never fall. A run of equal terms therefore ends where a binary
//   search says, and guessing the end from the float's rounding boundary makes
//   that search two evaluations long in nearly every case.
// - Repeated additions: inside a binade [2^(e-1), 2^e) the doubles are the
//   multiples of one unit u, so s + f rounds to s plus a fixed multiple of u;
//   only when f is an odd number of half units does the rounding (to even)
//   depend on s, and after two steps the sum is an even multiple of u and every
//   further step adds the same even amount.
#include "stats/colrank/log_factorial.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace colrank {
namespace {

// The last term value that was computed past the end of a run, kept so that
// the first term of the next run is not computed again.
struct Probe {
    std::uint64_t index = 0;
    float value = 0;
};

// A guess at the first i whose term exceeds f: where log2 crosses the midpoint
// between f and the next float, the boundary of rounding to f.
std::uint64_t guessRunBoundary(float f) {
    float above = std::nextafter(f, std::numeric_limits<float>::infinity());
    double middle = (static_cast<double>(f) + above) / 2; // exact: both are floats
    if (middle >= 64) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(std::ceil(std::exp2(middle)));
}

// The last e in [first, limit] whose term equals f, where logTerm(first) == f.
// `probe` receives the term just past the run when it was computed.
std::uint64_t runEnd(std::uint64_t first, float f, std::uint64_t limit, Probe& probe) {
    std::uint64_t lo = first;     // the term at lo equals f
    std::uint64_t hi = limit + 1; // the term at hi differs from f, or hi is past the limit
    auto test = [&](std::uint64_t i) {
        float term = logTerm(i);
        if (term == f) {
            lo = i;
        } else {
            hi = i;
            probe = {i, term};
        }
    };
    if (lo < limit) test(lo + 1); // below about 2^20 most runs are a single term
    if (hi - lo > 1) {
        std::uint64_t guess = guessRunBoundary(f);
        if (guess - 1 > lo && guess - 1 < hi) test(guess - 1);
        if (guess > lo && guess < hi) test(guess);
    }
    while (hi - lo > 1) test(lo + (hi - lo) / 2);
    return lo;
}

} // namespace

float logTerm(std::uint64_t i) {
    return static_cast<float>(std::log2(static_cast<double>(i)));
}

double addRepeatedly(double s, double f, std::uint64_t n) {
    while (n > 0) {
        if (n <= 3) {
            for (; n > 0; --n) s += f;
            return s;
        }
        double a = s + f;
        double b = a + f;
        double c = b + f;
        n -= 3;
        s = c;
        int binadeOfA = 0, binadeOfC = 0;
        std::frexp(a, &binadeOfA);
        std::frexp(c, &binadeOfC);
        if (!(a >= std::numeric_limits<double>::min()) || !std::isfinite(c) ||
            binadeOfA != binadeOfC)
            continue; // not settled inside one binade of normal numbers: plain steps
        // a, b and c are multiples of u in [2^(e-1), 2^e), and from c on every step
        // adds c - b as long as the sum stays below 2^e.
        const double u = std::ldexp(1.0, binadeOfA - 53);
        const std::uint64_t top = std::uint64_t{1} << 53; // 2^e in units of u
        const std::uint64_t units = static_cast<std::uint64_t>(c / u);
        const std::uint64_t step = static_cast<std::uint64_t>((c - b) / u);
        const std::uint64_t k = step == 0 ? n : std::min(n, (top - 1 - units) / step);
        s = static_cast<double>(units + k * step) * u;
        n -= k;
    }
    return s;
}

std::vector<float> logFactorialsAt(std::span<const std::uint64_t> indices) {
    std::vector<float> entries(indices.size());
    std::size_t next = 0; // the next index to answer
    while (next < indices.size() && indices[next] == 0) entries[next++] = 0.0f;
    if (next == indices.size()) return entries;

    const std::uint64_t limit = indices.back();
    double s = 0;               // the sum of the terms before `position`
    std::uint64_t position = 1; // the next term to add
    float f = logTerm(1);       // the term at `position`
    Probe probe;
    for (;;) {
        std::uint64_t end = runEnd(position, f, limit, probe); // terms up to `end` equal f
        for (; next < indices.size() && indices[next] <= end; ++next) {
            s = addRepeatedly(s, f, indices[next] + 1 - position);
            position = indices[next] + 1;
            entries[next] = static_cast<float>(s);
        }
        if (next == indices.size()) break;
        s = addRepeatedly(s, f, end + 1 - position);
        position = end + 1;
        f = probe.index == position ? probe.value : logTerm(position);
    }
    return entries;
}

} // namespace colrank
