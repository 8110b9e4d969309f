// Default destination names.
#include "zem/driver/output_name.h"

namespace zem::cli {

std::string defaultOutputName(std::string_view source, bool decodeMode) {
    std::string_view base = source;
    // Whichever of "/", "\" or ":" comes last ends the directory part, so "dir/a.tar.gz" leaves
    // "a.tar.gz".
    if (std::size_t separator = source.find_last_of("/\\:"); separator != std::string_view::npos)
        base = source.substr(separator + 1);
    // Only the last extension goes: "a.tar.gz" becomes "a.tar", and ".profile" leaves an empty
    // base, giving ".zem".
    if (std::size_t dot = base.rfind('.'); dot != std::string_view::npos)
        base = base.substr(0, dot);
    std::string name(base);
    name += decodeMode ? ".unp" : ".zem";
    return name;
}

} // namespace zem::cli
