// Any bytes: entry_from_json and parse_json_value return a record or an error, never crash; a value
// that reads is written canonically and reads back as the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json/json_write.hpp"
#include "core/records/entry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);

    auto e = harlune::entry_from_json(text);
    if (!e.ok() && e.error().message.empty()) std::abort();

    auto v = harlune::parse_json_value(text);
    if (v.ok()) {
        std::string once = harlune::canonical_json(*v);
        auto back = harlune::parse_json_value(once);
        if (!back.ok()) std::abort();
        if (harlune::canonical_json(*back) != once) std::abort();
    } else if (!v.error().has_position) {
        std::abort();  // syntax faults always carry a position
    }
    return 0;
}
