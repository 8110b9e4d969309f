// The default destination name: the source's base name with its last extension
// replaced by ".zem" (compressing) or ".unp" (decompressing). The directory part
// is dropped, so the output lands in the current directory. "/", "\" and ":" all
// end a directory part, so names typed for other systems map the same way.
#pragma once

#include <string>
#include <string_view>

namespace zem::cli {

std::string defaultOutputName(std::string_view source, bool decodeMode);

} // namespace zem::cli
