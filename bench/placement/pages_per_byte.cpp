// How many 4 KB pages the context tree's level nodes span per coded byte, and how
// many of them a translation buffer would miss. The tree's shape and the places of
// its nodes depend only on the text (the estimator changes floats, never which
// node is taken or grown), so the model alone, fed byte by byte as the passes
// feed it, touches exactly the nodes a run of `zem` touches.
//
// Usage: pages_per_byte FILE [BYTES [LEVEL_LIMIT [BLOCKS]]]
// Prints, per byte: distinct pages of the active levels' nodes, pages not among
// the previous byte's, and misses of two simulated translation buffers (64
// entries 4-way and 1536 entries 12-way, least recently used within a set), fed
// each level's page in level order.
#include "platform/memory.h"
#include "zem/model/context_model.h"
#include "zem/tables/tuned_tables.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

// A set-associative buffer of page numbers with LRU order in each set.
struct TranslationBuffer {
    int sets, ways;
    std::vector<std::uint32_t> tags; // per set, most recent first; 0 = empty
    std::uint64_t misses = 0;
    TranslationBuffer(int entries, int w)
        : sets(entries / w), ways(w), tags(std::size_t(entries)) {}
    void touch(std::uint32_t page) {
        const std::uint32_t tag = page + 1;
        std::uint32_t* set = &tags[std::size_t(page % std::uint32_t(sets)) * std::size_t(ways)];
        int at = 0;
        while (at < ways && set[at] != tag) ++at;
        if (at == ways) {
            ++misses;
            at = ways - 1;
        }
        std::memmove(set + 1, set, std::size_t(at) * sizeof(std::uint32_t));
        set[0] = tag;
    }
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [BYTES [LEVEL_LIMIT [BLOCKS]]]\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<char> text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (argc > 2)
        text.resize(std::min<std::size_t>(text.size(), std::strtoull(argv[2], nullptr, 10)));
    const std::int32_t levelLimit = argc > 3 ? std::atoi(argv[3]) : 257;
    const std::int32_t blocks = argc > 4 ? std::atoi(argv[4]) : 1024;

    platform::ReservedRegion region;
    zem::ContextModel model;
    const auto n = std::uint32_t(text.size());
    if (!zem::reserveRegion(region, n, blocks) ||
        !zem::attachRegion(model, region, blocks, levelLimit, zem::defaultTunedTables()) ||
        !zem::attachText(model, region, n)) {
        std::fprintf(stderr, "no memory\n");
        return 1;
    }
    std::memcpy(zem::textBuffer(model), text.data(), n);
    if (!zem::initContextModel(model)) return 1;

    TranslationBuffer first(64, 4), second(1536, 12);
    std::vector<std::uint32_t> pages, previous;
    std::uint64_t distinct = 0, fresh = 0, levels = 0;
    for (std::uint32_t p = 0; p < n; ++p) {
        pages.clear();
        for (int l = 0; l < model.activeLevels; ++l) {
            const std::uint32_t page = zem::nodeAt(model, l) / zem::layout::pageBytes;
            first.touch(page);
            second.touch(page);
            pages.push_back(page);
        }
        levels += std::uint64_t(model.activeLevels);
        std::sort(pages.begin(), pages.end());
        pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
        distinct += pages.size();
        for (std::uint32_t page : pages) {
            if (!std::binary_search(previous.begin(), previous.end(), page)) ++fresh;
        }
        std::swap(pages, previous);
        model.textCursor = zem::layout::textBase + p;
        zem::advanceContexts(model, static_cast<unsigned char>(text[p]));
    }
    const double bytes = n ? double(n) : 1.0;
    std::printf("bytes %u levels/byte %.2f pages/byte %.2f new-pages/byte %.2f "
                "tlb64-misses/byte %.2f tlb1536-misses/byte %.2f pages-in-use %u\n",
                n, double(levels) / bytes, double(distinct) / bytes, double(fresh) / bytes,
                double(first.misses) / bytes, double(second.misses) / bytes, model.pool.pagesInUse);
    return 0;
}
