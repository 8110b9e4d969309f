// Peak memory and time of colrank on a 256 x 256 matrix whose counts add up to
// about 2^31, the matrix of a 2 GiB file, where a table of every log2(i!) up to
// the total would take 8 GiB. Two shapes are measured:
//   bigram  counts spread like the pairs of a text (Zipf rows and columns);
//   column  one column holds nearly all of the total, the longest running sum.
// The program is run as a child process and measured with wait4, so the
// figures are those of the real executable.
//
//   colrank_bench              measure both shapes
//   colrank_bench --verify     also compare every key with a plain running sum
//                              over every term (slow: minutes)
//   colrank_bench --bigrum     also count a sparse input of 4 GiB + 5 bytes with
//                              bigrum and check the wrapped counts
#include "stats/colrank/column_ranking.h"
#include "stats/matrix/count_matrix.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Measurement {
    int exitStatus = -1;
    double seconds = 0;    // wall clock
    double cpuSeconds = 0; // user + system, steadier on a shared machine
    long peakKilobytes = 0;
};

Measurement runMeasured(const std::string& program, const std::string& argument,
                        const fs::path& folder) {
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(folder.c_str()) != 0) _exit(126);
        execl(program.c_str(), program.c_str(), argument.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    Measurement m;
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    m.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    m.peakKilobytes = usage.ru_maxrss;
    m.cpuSeconds = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                   (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return m;
}

void writeMatrix(const fs::path& path, const stats::CountMatrix& m) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out || stats::writeCountMatrix(out, m) || std::fclose(out) != 0) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

std::uint64_t totalOf(const stats::CountMatrix& m) {
    std::uint64_t total = 0;
    for (std::uint32_t c : m.counts) total += c;
    return total;
}

// Zipf-weighted rows and columns in a shuffled byte order, scaled to about 2^31.
stats::CountMatrix bigramShape() {
    std::vector<double> weight(256);
    std::vector<int> byteOfRank(256);
    for (int i = 0; i < 256; ++i) byteOfRank[i] = i;
    std::shuffle(byteOfRank.begin(), byteOfRank.end(), std::mt19937(1));
    double sum = 0;
    for (int k = 0; k < 256; ++k) sum += weight[byteOfRank[k]] = 1.0 / (k + 1);
    stats::CountMatrix m{256, 256, std::vector<std::uint32_t>(65536)};
    std::mt19937 noise(2);
    for (int r = 0; r < 256; ++r)
        for (int c = 0; c < 256; ++c) {
            double share = weight[r] / sum * weight[c] / sum * (0.5 + (noise() % 1000) / 1000.0);
            m.counts[r * 256 + c] = static_cast<std::uint32_t>(share * 2147483648.0);
        }
    return m;
}

// Column 7 holds about 2^31 spread over every row; the rest is light.
stats::CountMatrix columnShape() {
    stats::CountMatrix m{256, 256, std::vector<std::uint32_t>(65536)};
    std::mt19937 rng(3);
    for (int r = 0; r < 256; ++r)
        for (int c = 0; c < 256; ++c)
            m.counts[r * 256 + c] = c == 7 ? 8388608u - 4096 + rng() % 8192 : rng() % 100;
    return m;
}

// Every key from a plain running sum over every term, keeping the entries some
// key reads: the definition, at one term per step.
std::vector<float> plainKeys(const stats::CountMatrix& m) {
    std::vector<std::uint64_t> totals(m.columns, 0);
    for (std::uint32_t r = 0; r < m.rows; ++r)
        for (std::uint32_t c = 0; c < m.columns; ++c) totals[c] += m.at(r, c);
    std::vector<std::uint64_t> wanted(m.counts.begin(), m.counts.end());
    wanted.insert(wanted.end(), totals.begin(), totals.end());
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    std::map<std::uint64_t, float> entry;
    double s = 0;
    std::size_t next = 0;
    while (next < wanted.size() && wanted[next] == 0) entry[wanted[next++]] = 0.0f;
    for (std::uint64_t i = 1; next < wanted.size(); ++i) {
        s = s + static_cast<double>(static_cast<float>(std::log2(static_cast<double>(i))));
        if (i == wanted[next]) entry[wanted[next++]] = static_cast<float>(s);
    }
    std::vector<float> keys(m.columns);
    for (std::uint32_t c = 0; c < m.columns; ++c) {
        double sum = 0;
        for (std::uint32_t r = 0; r < m.rows; ++r) sum = sum + entry[m.at(r, c)];
        keys[c] = static_cast<float>(static_cast<double>(entry[totals[c]]) - sum);
    }
    return keys;
}

void benchShape(const char* name, const stats::CountMatrix& m, const fs::path& folder,
                bool verify) {
    writeMatrix(folder / "m.frq", m);
    std::uint64_t largestColumn = 0;
    for (std::uint32_t c = 0; c < m.columns; ++c) {
        std::uint64_t t = 0;
        for (std::uint32_t r = 0; r < m.rows; ++r) t += m.at(r, c);
        largestColumn = std::max(largestColumn, t);
    }
    Measurement run = runMeasured(COLRANK_PROGRAM, "m.frq", folder);
    std::printf("colrank %-6s total %llu (2^%.3f), largest column %llu: exit %d, %.3f s "
                "(cpu %.3f s), peak resident %.1f MB\n",
                name, static_cast<unsigned long long>(totalOf(m)), std::log2(double(totalOf(m))),
                static_cast<unsigned long long>(largestColumn), run.exitStatus, run.seconds,
                run.cpuSeconds, run.peakKilobytes / 1024.0);
    if (verify) {
        auto start = std::chrono::steady_clock::now();
        std::vector<float> expected = plainKeys(m);
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::vector<colrank::ColumnKey> keys = colrank::columnKeys(m);
        int differing = 0;
        for (std::uint32_t c = 0; c < m.columns; ++c)
            if (std::bit_cast<std::uint32_t>(keys[c].key) !=
                std::bit_cast<std::uint32_t>(expected[c]))
                ++differing;
        std::printf("  plain running sum over every term: %.1f s; keys differing: %d of %u\n",
                    seconds, differing, m.columns);
    }
}

// 2^32 + 3 zero bytes then "ab": the (0, 0) count is 2^32 + 2, which wraps to 2.
void benchBigrumLarge(const fs::path& folder) {
    const std::uint64_t zeros = (std::uint64_t{1} << 32) + 3;
    {
        std::FILE* f = std::fopen((folder / "large").c_str(), "wb");
        if (!f || ftruncate(fileno(f), static_cast<off_t>(zeros)) != 0 ||
            fseeko(f, static_cast<off_t>(zeros), SEEK_SET) != 0 || std::fputs("ab", f) < 0 ||
            std::fclose(f) != 0) {
            std::fprintf(stderr, "cannot make the large input\n");
            std::exit(1);
        }
    }
    Measurement run = runMeasured(BIGRUM_PROGRAM, "large", folder);
    std::vector<std::uint8_t> bytes;
    stats::Fault fault = stats::readWholeFile((folder / "bigrum.frq").c_str(), bytes);
    stats::ParsedMatrix parsed = stats::parseCountMatrix(bytes);
    bool right = !fault && !parsed.fault && parsed.matrix.at(0, 0) == 2 &&
                 parsed.matrix.at(0, 'a') == 1 && parsed.matrix.at('a', 'b') == 1 &&
                 totalOf(parsed.matrix) == 4;
    std::printf("bigrum on %llu bytes: exit %d, %.1f s (cpu %.1f s), peak resident %.1f MB, "
                "counts %s\n",
                static_cast<unsigned long long>(zeros + 2), run.exitStatus, run.seconds,
                run.cpuSeconds, run.peakKilobytes / 1024.0, right ? "as expected" : "WRONG");
    fs::remove(folder / "large");
}

} // namespace

int main(int argc, char** argv) {
    bool verify = false, bigrum = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--verify") == 0)
            verify = true;
        else if (std::strcmp(argv[i], "--bigrum") == 0)
            bigrum = true;
        else {
            std::fprintf(stderr, "usage: colrank_bench [--verify] [--bigrum]\n");
            return 1;
        }
    }
    char pattern[] = "/tmp/colrank-bench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    fs::path folder = pattern;
    benchShape("bigram", bigramShape(), folder, verify);
    benchShape("column", columnShape(), folder, verify);
    if (bigrum) benchBigrumLarge(folder);
    fs::remove_all(folder);
    return 0;
}
