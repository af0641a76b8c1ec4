// Any gossip content: the receiver's checks accept or drop it, never crash; an Announce or Signed that
// reads is written back compactly and reads as the same record; reply splitting never yields a blank
// line or one holding a line feed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/peers/announce.hpp"
#include "core/shell/mirror_sync.hpp"
#include "core/util/unicode_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);

    (void)harlune::accept_announcement(text, "harlune-world");

    if (auto a = harlune::announce_from_json(text)) {
        std::string out;
        harlune::announce_to_json(*a, out);
        auto back = harlune::announce_from_json(out);
        if (!back || !(*back == *a)) std::abort();
    }
    if (auto s = harlune::signed_from_json(text)) {
        std::string out;
        harlune::signed_to_json(*s, out);
        auto back = harlune::signed_from_json(out);
        if (!back || !(*back == *s)) std::abort();
    }

    for (const auto& line : harlune::split_reply_lines(text)) {
        if (line.find('\n') != std::string::npos) std::abort();
        if (harlune::text::trim_unicode(line).empty()) std::abort();
    }
    return 0;
}
