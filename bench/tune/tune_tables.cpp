// Tunes the free entries of zem's tables on a training set and checkpoints as it goes.
//
// The objective is the total compressed size of the first 256 KiB of every file in
// the corpus folder, compressed in memory by the same core the program runs (the
// candidate tables are handed to ZemRun; the program keeps its compiled-in ones).
// The optimiser is deterministic coordinate descent with shrinking relative steps:
// each free entry in turn is tried one step up and one step down, inside the range
// its table allows; a try that lowers the total is kept, and an entry whose two tries
// both fail halves its step. The state (values, steps, position, evaluations) is
// written to the checkpoint after every entry, so a run can be stopped and resumed.
//
//   tune_tables [--corpus DIR] [--checkpoint FILE] [--max-evals N] [--threads N]
//   (DIR defaults to the environment variable ZEMKIT_CORPUS_DIR)
//   tune_tables --report  [--checkpoint FILE]   sizes of whole files, before and after
//   tune_tables --emit    [--checkpoint FILE]   the tuned tables as C++ initialisers
#include "bench/tune/table_parameters.h"
#include "platform/file_reading.h"
#include "zem/run/zem_run.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace zem;

namespace {

constexpr std::size_t trainingSlice = 256 * 1024;
constexpr double smallestStep = 1.0 / 64;

struct Options {
    std::string corpus; // --corpus, else ZEMKIT_CORPUS_DIR
    std::string checkpoint = "bench/results/tune-checkpoint.txt";
    long maxEvals = 1'000'000;
    unsigned threads = 2;
    bool report = false;
    bool emit = false;
};

struct Sample {
    std::string name;
    std::vector<std::uint8_t> bytes;
};

std::vector<Sample> loadCorpus(const std::string& dir, std::size_t limit) {
    std::vector<Sample> samples;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_regular_file() || name == "README.md" || name == "sha256sums.txt") continue;
        auto bytes = platform::readWholeFile(entry.path().c_str());
        if (!bytes) continue;
        if (bytes->size() > limit) bytes->resize(limit);
        samples.push_back({name, std::move(*bytes)});
    }
    // Largest first, so the threads finish together; then by name for a fixed order.
    std::sort(samples.begin(), samples.end(), [](const Sample& a, const Sample& b) {
        return a.bytes.size() != b.bytes.size() ? a.bytes.size() > b.bytes.size() : a.name < b.name;
    });
    return samples;
}

// Compressed size of every sample under `tables`, computed on `threads` threads.
std::vector<std::size_t> compressedSizes(const std::vector<Sample>& samples,
                                         const TunedTables& tables, unsigned threads) {
    std::vector<std::size_t> sizes(samples.size());
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i = next++; i < samples.size(); i = next++) {
            ZemRun run(&tables);
            std::vector<std::uint8_t> coded;
            if (run.encode(samples[i].bytes, Settings{}, coded) != RunStatus::ok) {
                std::fprintf(stderr, "compression failed on %s\n", samples[i].name.c_str());
                std::exit(1);
            }
            sizes[i] = coded.size();
        }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (auto& t : pool) t.join();
    return sizes;
}

std::size_t total(const std::vector<std::size_t>& sizes) {
    std::size_t sum = 0;
    for (std::size_t s : sizes) sum += s;
    return sum;
}

// Optimiser state, as written to the checkpoint.
struct Search {
    std::vector<double> values; // one per free entry
    std::vector<double> steps;  // relative step of each entry
    std::size_t position = 0;   // next entry to try
    long evaluations = 0;
    std::size_t best = 0;  // total size at `values`
    std::size_t start = 0; // total size of the hand-chosen tables
};

void save(const Search& s, const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    const std::string temp = path + ".tmp";
    {
        std::ofstream out(temp);
        out << "zem-tune 1\n"
            << s.values.size() << ' ' << s.position << ' ' << s.evaluations << ' ' << s.best << ' '
            << s.start << '\n';
        out.precision(9);
        for (std::size_t i = 0; i < s.values.size(); ++i)
            out << s.values[i] << ' ' << s.steps[i] << '\n';
    }
    fs::rename(temp, path);
}

bool load(Search& s, const std::string& path, std::size_t count) {
    std::ifstream in(path);
    std::string magic;
    int version = 0;
    std::size_t n = 0;
    if (!(in >> magic >> version) || magic != "zem-tune" || version != 1) return false;
    if (!(in >> n >> s.position >> s.evaluations >> s.best >> s.start) || n != count) return false;
    s.values.resize(n);
    s.steps.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (!(in >> s.values[i] >> s.steps[i])) return false;
    }
    return true;
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--corpus")
            o.corpus = next();
        else if (a == "--checkpoint")
            o.checkpoint = next();
        else if (a == "--max-evals")
            o.maxEvals = std::atol(next().c_str());
        else if (a == "--threads")
            o.threads = unsigned(std::max(1, std::atoi(next().c_str())));
        else if (a == "--report")
            o.report = true;
        else if (a == "--emit")
            o.emit = true;
        else {
            std::fprintf(stderr, "unknown argument %s\n", a.c_str());
            std::exit(2);
        }
    }
    const char* fromEnvironment = std::getenv("ZEMKIT_CORPUS_DIR");
    if (o.corpus.empty() && fromEnvironment) o.corpus = fromEnvironment;
    if (o.corpus.empty() && !o.emit) {
        std::fprintf(stderr, "no corpus: give --corpus DIR or set ZEMKIT_CORPUS_DIR\n");
        std::exit(2);
    }
    return o;
}

void report(const Options& o, const TunedTables& tuned) {
    const auto samples = loadCorpus(o.corpus, SIZE_MAX);
    const auto before = compressedSizes(samples, defaultTunedTables(), o.threads);
    const auto after = compressedSizes(samples, tuned, o.threads);
    std::size_t inputTotal = 0;
    std::printf("| file | bytes | before | after | before bpb | after bpb | change "
                "|\n|---|---|---|---|---|---|---|\n");
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double n = double(samples[i].bytes.size());
        inputTotal += samples[i].bytes.size();
        std::printf("| %s | %zu | %zu | %zu | %.4f | %.4f | %+.2f%% |\n", samples[i].name.c_str(),
                    samples[i].bytes.size(), before[i], after[i], before[i] * 8.0 / n,
                    after[i] * 8.0 / n, (double(after[i]) / double(before[i]) - 1.0) * 100.0);
    }
    const double b = double(total(before)), a = double(total(after));
    std::printf("| total | %zu | %zu | %zu | %.4f | %.4f | %+.2f%% |\n", inputTotal, total(before),
                total(after), b * 8 / double(inputTotal), a * 8 / double(inputTotal),
                (a / b - 1.0) * 100.0);
}

} // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    const std::vector<FreeEntry> entries = freeEntries();
    Search s;
    const bool resumed = load(s, o.checkpoint, entries.size());
    if (!resumed) {
        s.values = currentValues(entries, defaultTunedTables());
        s.steps.assign(entries.size(), 0.25);
    }
    TunedTables tables = defaultTunedTables();
    applyValues(entries, s.values, tables);
    if (o.report) {
        report(o, tables);
        return 0;
    }
    if (o.emit) {
        std::fputs(emitTables(tables).c_str(), stdout);
        return 0;
    }

    const auto samples = loadCorpus(o.corpus, trainingSlice);
    if (samples.empty()) {
        std::fprintf(stderr, "no training files in %s\n", o.corpus.c_str());
        return 1;
    }
    if (!resumed) {
        s.best = s.start = total(compressedSizes(samples, tables, o.threads));
        s.evaluations = 1;
        save(s, o.checkpoint);
    }
    std::printf("%zu free entries, %zu training files; start %zu, best %zu after %ld evaluations\n",
                entries.size(), samples.size(), s.start, s.best, s.evaluations);

    while (s.evaluations < o.maxEvals) {
        if (*std::max_element(s.steps.begin(), s.steps.end()) < smallestStep) break;
        const std::size_t i = s.position;
        s.position = (s.position + 1) % entries.size();
        if (s.steps[i] < smallestStep) continue;
        bool improved = false;
        for (double direction : {+1.0, -1.0}) {
            const double tried = entries[i].clamp(s.values[i] * (1.0 + direction * s.steps[i]));
            if (tried == s.values[i]) continue;
            TunedTables candidate = tables;
            entries[i].store(candidate, tried);
            const std::size_t size = total(compressedSizes(samples, candidate, o.threads));
            ++s.evaluations;
            if (size < s.best) {
                s.best = size;
                s.values[i] = tried;
                tables = candidate;
                improved = true;
                std::printf("eval %ld: %s = %.9g -> %zu (%.3f%%)\n", s.evaluations,
                            entries[i].name.c_str(), tried, size,
                            (double(size) / double(s.start) - 1.0) * 100.0);
                std::fflush(stdout);
                break;
            }
        }
        if (!improved) s.steps[i] *= 0.5;
        save(s, o.checkpoint);
    }
    std::printf("done: %zu -> %zu (%.3f%%) after %ld evaluations\n", s.start, s.best,
                (double(s.best) / double(s.start) - 1.0) * 100.0, s.evaluations);
    return 0;
}
