// Ranges of the free entries, as the format states them for each table.
#include "bench/tune/table_parameters.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

using namespace zem;

namespace {

// Picks one of the three rate tables by the template argument (0 useRates, 1 probeRates, 2
// foundRates) and returns a one-element list holding the address of cell [b][a][l]. Each
// instantiation is a plain function whose pointer fits FreeEntry::cells.
template <int Table> std::vector<float*> rate(TunedTables& t, int b, int a, int l) {
    RateTable* tables[] = {&t.useRates, &t.probeRates, &t.foundRates};
    return {&(*tables[Table])[std::size_t(b)][std::size_t(a)][std::size_t(l)]};
}
// The same for the five level tables, where index 0 is foundBias and 4 is spreadShare. probeBias
// (index 2) is reached through probeBoth instead.
template <int Table> std::vector<float*> level(TunedTables& t, int f, int m, int j) {
    LevelTable* tables[] = {&t.foundBias, &t.foundGain, &t.probeBias, &t.bestBias, &t.spreadShare};
    return {&(*tables[Table])[std::size_t(f)][std::size_t(m)][std::size_t(j)]};
}
// probeBias rows 1..7 are the same for both f: one entry moves both cells.
std::vector<float*> probeBoth(TunedTables& t, int, int m, int j) {
    // store writes both cells, but load reads only the front one, the f = 0 cell.
    return {&t.probeBias[0][std::size_t(m)][std::size_t(j)],
            &t.probeBias[1][std::size_t(m)][std::size_t(j)]};
}

// Builds names such as "foundGain[1][7][3]"; a name longer than the 96-byte buffer would be cut
// short.
std::string indexName(const char* table, int a, int b, int c) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s[%d][%d][%d]", table, a, b, c);
    return buf;
}

// Every instantiation of rate has the same signature, so decltype(&rate<0>) can type an array that
// holds all three.
void addRates(std::vector<FreeEntry>& out) {
    const char* names[] = {"useRates", "probeRates", "foundRates"};
    decltype(&rate<0>) cells[] = {&rate<0>, &rate<1>, &rate<2>};
    auto add = [&](int table, int b, int a, int l) {
        // Only the triangle b <= a, l <= a is free, minus the quoted cells. For example, [3][7][2]
        // is added, [0][7][5] is quoted, and [4][3][1] is dropped because b > a.
        const bool quoted = (b == 0 && a == 0 && l == 0) || (a == 7 && (b == 0 || b == 7));
        if (quoted || b > a || l > a) return;
        // Every rate entry gets the same range.
        out.push_back({indexName(names[table], b, a, l), cells[table], b, a, l, 0.00048828125, 0.48947626, {}});
    };
    // Most read first: with many active levels a = 7 and l = 7 hold nearly every update.
    for (int l = 7; l >= 0; --l)
        for (int b = 1; b <= 6; ++b)
            for (int table = 0; table < 3; ++table) add(table, b, 7, l);
    // At a = 7 the first loop already covered b = 1..6, and b = 0 and b = 7 are quoted there. This
    // loop takes a = 6 down to 0, so no cell is added twice.
    for (int a = 6; a >= 0; --a)
        for (int b = 0; b <= a; ++b)
            for (int l = a; l >= 0; --l)
                for (int table = 0; table < 3; ++table) add(table, b, a, l);
}

void addLevelTables(std::vector<FreeEntry>& out) {
    // Rows m = 0 and 1, and column j = m, are never visited by this loop.
    for (int f = 0; f < 2; ++f)
        for (int m = 7; m >= 2; --m)
            for (int j = 0; j < m; ++j) {
                // foundBias
                const bool pinnedBias = f == 1 && ((m == 7 && j == 3) || (m == 6 && j == 1));
                // Pinned cells keep their table value, because no entry can move them.
                if (!pinnedBias) {
                    out.push_back({indexName("foundBias", f, m, j),
                                   &level<0>,
                                   f,
                                   m,
                                   j,
                                   f == 0 ? 0.078000076 : 0.0012000091,
                                   f == 0 ? 0.5664118 : 0.9996002,
                                   {}});
                }
                // foundGain: column 0 and the highest read column have ranges of their own.
                const bool pinnedGain = (f == 0 && m == 2 && j == 0) || (f == 1 && j == 0) ||
                                        (f == 1 && m == 6 && j == 5);
                // Column 0 is capped at 0.2408014 and column m - 1 is raised to at least
                // 0.26455027. For m = 2 and j = 1, the second rule applies.
                if (!pinnedGain) {
                    double lo = 0.15599895, hi = 0.9996002;
                    if (j == 0)
                        hi = 0.2408014;
                    else if (j == m - 1)
                        lo = 0.26455027;
                    out.push_back(
                        {indexName("foundGain", f, m, j), &level<1>, f, m, j, lo, hi, {}});
                }
                // probeBias: zero in rows 1..3 and columns 0..2; a set of values elsewhere.
                if (f == 0 && m >= 4 && j >= 3) {
                    // Only f = 0 makes an entry, and probeBoth moves the f = 1 cell with it.
                    // Because choices is set, clamp snaps to one of the four values and never uses
                    // low or high.
                    out.push_back({indexName("probeBias", 0, m, j),
                                   &probeBoth,
                                   0,
                                   m,
                                   j,
                                   0.1,
                                   0.2,
                                   {0.1, 0.11000011, 0.14999925, 0.2}});
                }
                // bestBias
                if (f == 0) {
                    // These cells must stay zero, so they get no entry.
                    const bool zero = (m == 5 && j == 0) || (m >= 6 && j <= 2);
                    if (!zero)
                        out.push_back({indexName("bestBias", 0, m, j),
                                       &level<3>,
                                       0,
                                       m,
                                       j,
                                       0.17729554,
                                       1.0,
                                       {}});
                } else {
                    const bool pinned = (m == 3 && j == 2) || (m == 7 && j == 4);
                    if (!pinned) {
                        // Rows m <= 3 of f = 1 get a narrow range of their own.
                        const bool low = m <= 3;
                        out.push_back({indexName("bestBias", 1, m, j),
                                       &level<3>,
                                       1,
                                       m,
                                       j,
                                       low ? 0.026900016 : 0.09959961,
                                       low ? 0.03159997 : 0.5127942,
                                       {}});
                    }
                }
            }
    // spreadShare rows 1..7, columns 0..m.
    for (int f = 0; f < 2; ++f)
        for (int m = 7; m >= 1; --m)
            for (int j = 0; j <= m; ++j) {
                // In the f = 1 table, m = 5 keeps its top column j = 5 free but pins j = 3, while
                // every other row of that table drops its top column.
                const bool topZero = j == m && ((f == 0 && m >= 3) || (f == 1 && m != 5));
                const bool pinned = f == 1 && m == 5 && j == 3;
                if (topZero || pinned) continue;
                out.push_back({indexName("spreadShare", f, m, j),
                               &level<4>,
                               f,
                               m,
                               j,
                               j == 0 ? 0.2857143 : 0.020833334,
                               j == 0 ? 0.38810837 : 0.24019985,
                               {}});
            }
}

} // namespace

// With choices set, the nearest choice wins, and a tie keeps the earlier one because the test is
// strict. For example, v = 0.13 gives 0.14999925, at 0.01999925 away against 0.01999989 for
// 0.11000011. Rounding through float makes the result equal to what store writes, so the tuner's
// tried == values test compares like with like.
double FreeEntry::clamp(double v) const {
    if (!choices.empty()) {
        double best = choices.front();
        for (double c : choices)
            if (std::fabs(c - v) < std::fabs(best - v)) best = c;
        return double(float(best));
    }
    return double(float(std::clamp(v, low, high)));
}

void FreeEntry::store(TunedTables& t, double v) const {
    // The value is narrowed to float in every cell the entry owns.
    for (float* cell : cells(t, i, j, k)) *cell = float(v);
}

double FreeEntry::load(const TunedTables& t) const {
    // The const is cast away only because cells takes a mutable reference; the cell is read, not
    // written.
    return *cells(const_cast<TunedTables&>(t), i, j, k).front();
}

// The tuner's checkpoint keeps values by position and load checks only their count. Changing this
// order or the filters would hand resumed values to the wrong entries.
std::vector<FreeEntry> freeEntries() {
    std::vector<FreeEntry> out;
    addLevelTables(out);
    addRates(out);
    return out;
}

std::vector<double> currentValues(const std::vector<FreeEntry>& entries, const TunedTables& t) {
    std::vector<double> v;
    // Clamping pulls any default that lies outside its range, or off its set of choices, onto an
    // allowed value.
    for (const FreeEntry& e : entries) v.push_back(e.clamp(e.load(t)));
    return v;
}

void applyValues(const std::vector<FreeEntry>& entries, const std::vector<double>& values,
                 TunedTables& t) {
    // values must hold at least one value per entry, in the order of entries.
    for (std::size_t i = 0; i < entries.size(); ++i) entries[i].store(t, values[i]);
}

namespace {
std::string number(float v) {
    // -0.0f also compares equal to zero, so it prints as "0.0f" as well.
    if (v == 0.0f) return "0.0f";
    char buf[32];
    // Tries 6 to 9 significant digits and stops at the first text that reads back to the same
    // float; 9 digits is always enough for a float.
    for (int digits = 6; digits <= 9; ++digits) {
        std::snprintf(buf, sizeof buf, "%.*g", digits, double(v));
        if (std::strtof(buf, nullptr) == v) break;
    }
    std::string s = buf;
    // Appends ".0" so that an integral value such as "1" becomes the valid float literal "1.0f".
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s + "f";
}
} // namespace

// Prints each rate table as 8 x 8 x 8 cells and each level table as 2 x 9 x 8, including rows and
// columns that have no free entry, so the output covers whole tables.
std::string emitTables(const TunedTables& t) {
    std::string out;
    const std::pair<const char*, const RateTable*> rates[] = {
        {"useRates", &t.useRates}, {"probeRates", &t.probeRates}, {"foundRates", &t.foundRates}};
    for (const auto& [name, table] : rates) {
        out += std::string("constexpr RateTable ") + name + " = {{\n";
        for (int b = 0; b < 8; ++b) {
            out += "    {{ // b = " + std::to_string(b) + "\n";
            for (int a = 0; a < 8; ++a) {
                out += "        {";
                for (int l = 0; l < 8; ++l)
                    out += (l ? ", " : "") +
                           number((*table)[std::size_t(b)][std::size_t(a)][std::size_t(l)]);
                out += "},\n";
            }
            out += "    }},\n";
        }
        out += "}};\n";
    }
    const std::pair<const char*, const LevelTable*> levels[] = {{"foundBias", &t.foundBias},
                                                                {"foundGain", &t.foundGain},
                                                                {"probeBias", &t.probeBias},
                                                                {"bestBias", &t.bestBias},
                                                                {"spreadShare", &t.spreadShare}};
    for (const auto& [name, table] : levels) {
        out += std::string("\nconstexpr LevelTable ") + name + " = {{\n";
        for (int f = 0; f < 2; ++f) {
            out += "    {{ // f = " + std::to_string(f) + "\n";
            // Rows m = 0..8 are all written, even though the free entries use only m up to 7.
            for (int m = 0; m < 9; ++m) {
                out += "        {";
                for (int j = 0; j < 8; ++j)
                    out += (j ? ", " : "") +
                           number((*table)[std::size_t(f)][std::size_t(m)][std::size_t(j)]);
                out += "}, // m = " + std::to_string(m) + "\n";
            }
            out += "    }},\n";
        }
        out += "}};\n";
    }
    return out;
}
