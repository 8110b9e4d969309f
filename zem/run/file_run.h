// One decoding run over a compressed file of either kind: the entry point that
// the zem program and the C library both use, so that the two refuse the same
// files for the same reasons and bound their memory the same way.
//
// A compressed file comes from outside, and what it claims decides what the
// decoder would take: a frame's raw length, its node budget, how many frames
// are in flight. So before a block is decoded its needs are computed from its
// record and header alone and held against the caller's memory limit and the
// largest output the caller accepts. A block that would pass the limit alone is
// refused before anything large is allocated; blocks that pass it only together
// wait for earlier ones instead, so a low limit costs threads, not the file.
// docs/format.md describes both kinds of file.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "zem/run/framed_run.h"

namespace zem {

// Decodes a compressed file of either kind from `source` into `sink`, the one
// kind told from the other by the first four bytes. A one-stream file is read no
// further than its header allows and decoded as one block; a framed file block by
// block, each written as soon as it is done and checked. On damage, or a limit
// passed, `fault` says where and why (its needBytes and limitBytes for a limit).
framed::FramedStatus decodeFile(const framed::ByteSource& source, const framed::ByteSink& sink,
                                const DecodeSettings& settings, framed::FramedFigures& figures,
                                framed::FrameFault& fault, const std::function<void()>& onWait = {},
                                framed::RunSet* runs = nullptr);

// The whole-buffer form: a file in memory into `output`.
framed::FramedStatus decodeFile(std::span<const std::uint8_t> input, const DecodeSettings& settings,
                                std::vector<std::uint8_t>& output,
                                framed::FrameFault* fault = nullptr);

// The raw length a whole compressed file stands for, read from its header or
// its records without decoding; nullopt for anything the decoder would refuse
// from those alone.
std::optional<std::uint64_t> decodedLength(std::span<const std::uint8_t> file);

} // namespace zem
