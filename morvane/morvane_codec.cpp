// The coding passes: one model and one coder half over a whole buffer.
#include "morvane/morvane_codec.h"

#include "morvane/carry_range_coder.h"
#include "morvane/order0_model.h"

namespace morvane {

RunStatus encodeBuffer(std::span<const std::uint8_t> source, OutputBuffer& coded) {
    if (source.size() > largestSource) return RunStatus::tooLarge;
    if (!coded.reset(codedSizeBound(source.size()))) return RunStatus::noMemory;
    auto length = static_cast<std::uint32_t>(source.size());
    for (int shift = 0; shift < 32; shift += 8)
        coded.put(static_cast<std::uint8_t>(length >> shift));

    CarryRangeEncoder encoder;
    encoder.startEncoding(coded);
    Order0Model model;
    for (std::uint8_t byte : source) model.encodeSymbol(byte, encoder);
    encoder.finishEncoding();
    return coded.failed() ? RunStatus::noMemory : RunStatus::ok;
}

RunStatus decodeBuffer(std::span<const std::uint8_t> coded, OutputBuffer& text,
                       std::uint64_t lengthLimit) {
    StreamReader reader(coded);
    if (!reader.require(coded.size() >= headerSize)) return RunStatus::damaged;
    std::uint32_t length = 0;
    for (int shift = 0; shift < 32; shift += 8) length |= std::uint32_t{reader.nextByte()} << shift;
    if (length > lengthLimit) return RunStatus::tooLarge;
    // Only address space is taken here: memory is committed as bytes are decoded,
    // so a header that promises far more than the stream holds costs nothing.
    if (!text.reset(length)) return RunStatus::noMemory;

    CarryRangeDecoder decoder;
    decoder.startDecoding(reader);
    Order0Model model;
    for (std::uint32_t i = 0; i < length && !reader.damaged; ++i) {
        std::uint8_t byte = model.decodeSymbol(decoder);
        if (reader.damaged) break;
        text.put(byte);
        if (text.failed()) return RunStatus::noMemory;
    }
    // The encoder writes exactly the bytes the decoder reads: anything left over
    // means the header or the stream was altered.
    reader.require(reader.readPos == coded.size());
    return reader.damaged ? RunStatus::damaged : RunStatus::ok;
}

} // namespace morvane
