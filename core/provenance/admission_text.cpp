// The admission record journaled with a deposit's credit.
#include <algorithm>
#include <charconv>

#include "core/provenance/player_hex.hpp"
#include "core/provenance/provenance.hpp"

namespace harlune {

namespace {

// The whole of `text` as a decimal u64.
bool read_u64(std::string_view text, std::uint64_t& out) {
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, out);
    // from_chars stops at the first non-digit and takes no sign or space, so ptr == end rejects
    // trailing text such as "12x", and an empty part fails.
    return ec == std::errc() && ptr == end && !text.empty();
}

// "{asset}:{admitted}:{absorbed}".
std::optional<Admission> read_admission(std::string_view part) {
    const std::size_t a = part.find(':');
    // When the first ':' is missing, b stays npos too, so one test below covers both.
    const std::size_t b = a == std::string_view::npos ? a : part.find(':', a + 1);
    if (b == std::string_view::npos) return std::nullopt;
    std::uint64_t asset = 0;
    Admission out;
    // An asset above 255 is refused before the cast; a third ':' makes the last part fail
    // read_u64.
    if (!read_u64(part.substr(0, a), asset) || asset > 255 ||
        !read_u64(part.substr(a + 1, b - a - 1), out.admitted_milli) ||
        !read_u64(part.substr(b + 1), out.absorbed_milli)) {
        return std::nullopt;
    }
    out.asset = static_cast<AssetCode>(asset);
    return out;
}

}  // namespace

std::string admission_text(u128 player, const std::vector<Admission>& admissions) {
    std::string out = player_id_hex32(player);
    for (const Admission& a : admissions) {
        out += ' ';
        out += std::to_string(a.asset);
        out += ':';
        out += std::to_string(a.admitted_milli);
        out += ':';
        out += std::to_string(a.absorbed_milli);
    }
    return out;
}

std::optional<std::pair<u128, std::vector<Admission>>> parse_admission_text(std::string_view text) {
    // The first 32 characters must read as a player id; what follows is zero or more space-led
    // admissions.
    if (text.size() < 32) return std::nullopt;
    std::optional<u128> player = parse_player_id_hex(text.substr(0, 32));
    if (!player) return std::nullopt;
    text.remove_prefix(32);
    std::vector<Admission> admissions;
    while (!text.empty()) {
        // Two coded assets at most.
        if (text.front() != ' ' || admissions.size() == 2) return std::nullopt;
        text.remove_prefix(1);
        // find gives npos for the last admission, which min turns into the rest of the text: "
        // 0:3000:0 1:0:1000" reads "0:3000:0" first and leaves " 1:0:1000".
        const std::size_t end = std::min(text.find(' '), text.size());
        std::optional<Admission> a = read_admission(text.substr(0, end));
        if (!a) return std::nullopt;
        admissions.push_back(*a);
        text.remove_prefix(end);
    }
    return std::pair{*player, std::move(admissions)};
}

}  // namespace harlune
