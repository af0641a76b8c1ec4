// Any text gives a Config or an error report; never a crash, a hang or a malformed report.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/config/config.hpp"
#include "core/config/toml_structure.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    // The redefinition replay normally runs only after the parser refuses a document; drive it on
    // everything so that its scanner sees every shape of input.
    if (auto conflict = harlune::first_toml_conflict(text)) {
        if (conflict->offset > text.size() || conflict->message.empty()) std::abort();
    }
    (void)harlune::header_key_count(text, 0);

    auto config = harlune::config_from_toml(text);
    if (!config) {
        const std::string& report = config.error().message;
        if (report.empty() || report.back() != '\n') std::abort();
        if (!report.starts_with("TOML parse error at line ") && report.find("\nin `") == std::string::npos) {
            std::abort();
        }
    }
    return 0;
}
