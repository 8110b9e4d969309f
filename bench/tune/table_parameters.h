// The free entries of zem's tables: every entry the format leaves to us, with the
// range (or the set of values) its table allows, so an optimiser can move it
// without ever leaving what the format permits. Quoted and pinned entries, and
// entries that must be zero, are not in the list.
#pragma once

#include "zem/tables/tuned_tables.h"

#include <string>
#include <vector>

struct FreeEntry {
    std::string name;                                               // e.g. "useRates[3][7][2]"
    std::vector<float*> (*cells)(zem::TunedTables&, int, int, int); // where the value is stored
    int i = 0, j = 0, k = 0;                                        // indices handed to `cells`
    double low = 0, high = 0;                                       // allowed range (inclusive)
    std::vector<double> choices; // when not empty, the only allowed values

    // The nearest allowed value, as the float it will be stored as.
    double clamp(double v) const;
    void store(zem::TunedTables& t, double v) const;
    double load(const zem::TunedTables& t) const;
};

std::vector<FreeEntry> freeEntries();
std::vector<double> currentValues(const std::vector<FreeEntry>& entries, const zem::TunedTables& t);
void applyValues(const std::vector<FreeEntry>& entries, const std::vector<double>& values,
                 zem::TunedTables& t);
// The eight tables as C++ initialisers in the layout of the tables file.
std::string emitTables(const zem::TunedTables& t);
