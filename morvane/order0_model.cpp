// The list maintenance of the order-0 model: admitting a new symbol, sorting the
// seen part and halving the frequencies. These run rarely (once per new symbol and
// once per rescale), so they live out of line.
#include "morvane/order0_model.h"

#include <utility>

namespace morvane {

void Order0Model::admitSymbol(std::uint32_t p) {
    entries[p].freq = newSymbolFreq;
    escFreq += newEscapeIncrement;
    totFreq += newSymbolFreq + newEscapeIncrement;
    // The new symbol joins the end of the seen part; the unseen entry that stood
    // there takes its old place, which decides the positions of later escapes.
    std::swap(entries[p], entries[seenCount]);
    ++seenCount;
    sortEntries();
}

void Order0Model::sortEntries() {
    for (std::uint32_t k = 1; k < entryCount && entries[k].freq != 0; ++k) {
        if (entries[k - 1].freq >= entries[k].freq) continue;
        FreqEntry moving = entries[k];
        std::uint32_t gap = k;
        while (gap > 0 && entries[gap - 1].freq < moving.freq) {
            entries[gap] = entries[gap - 1];
            --gap;
        }
        entries[gap] = moving;
    }
}

void Order0Model::rescale() {
    // Sorted first, the entries that halve to 0 are the last of the seen part, so
    // the seen part stays together and the forgotten symbols lead the unseen part.
    sortEntries();
    totFreq = 0;
    for (std::uint32_t k = 0; k < entryCount && entries[k].freq != 0; ++k) {
        entries[k].freq /= 2;
        if (entries[k].freq == 0) {
            ++escFreq;
            --seenCount;
        } else {
            totFreq += entries[k].freq;
        }
    }
    escFreq -= escFreq / 2;
    totFreq += escFreq;
}

} // namespace morvane
