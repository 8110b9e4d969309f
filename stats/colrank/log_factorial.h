// log2(i!) as a running single-precision table would hold it, without the table.
//
// The table that defines the values is built by one running sum in double
// precision: s starts at 0 and, for i = 1, 2, ..., takes s = s + log2(i), with
// log2(i) computed in double precision and rounded to float before the
// addition; entry i is s rounded to float. A table of every entry up to the
// largest column total costs four bytes per counted pair, so instead the sum
// is run once in ascending order and only the entries asked for are kept.
//
// The sum is also run in far fewer steps than terms, with the same result:
// - log2 rounded to float is a non-decreasing function of i that stays
//   constant over long runs of consecutive i once i passes about 2^20, so each
//   run is found with a few evaluations at its ends (logTerm, runEnd);
// - adding the same double n times in a row is done in closed form while the
//   sum stays within one binade, where every step adds the same amount
//   (addRepeatedly).
// Either way each term is added exactly as the plain loop would add it, so
// the entries are bit-identical to the table's. Time stays bounded for any
// column total, which matters for matrices that come from anywhere.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace colrank {

// log2(i) computed in double precision, rounded to float: the term added for i.
float logTerm(std::uint64_t i);

// The double s after `n` steps of s = s + f, each rounded to double, for
// finite s >= 0 and f >= 0; the same bits as the loop.
double addRepeatedly(double s, double f, std::uint64_t n);

// The entries log2(i!) for the given indices, which must be strictly ascending.
std::vector<float> logFactorialsAt(std::span<const std::uint64_t> indices);

} // namespace colrank
