// Any body gives an intent or an error text; neither the reader nor the builder may crash, recurse
// without bound or overflow on what the reader accepts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/engine/build_entries.hpp"
#include "core/records/intent.hpp"

namespace {

harlune::Ledger fuzz_ledger() {
    harlune::Ledger l;
    l.seq = 7;
    // One open order of each kind of want, and balances for the players 1 and 2.
    l.order_book[1] = harlune::Order{1, "minecraft:nether_star", "harlune:k", 2500, true};
    l.order_book[2] = harlune::Order{2, "minecraft:gold_ingot", "minecraft:netherite_scrap", 333, true};
    l.order_book[3] = harlune::Order{1, "minecraft:nether_star", "harlune:k", 1000, false};
    l.balances.set(harlune::BalanceKey{2, 1, "minecraft:nether_star"}, 50'000);
    l.balances.set(harlune::BalanceKey{2, 2, "minecraft:gold_ingot"}, UINT64_MAX);
    l.balances.set(harlune::BalanceKey{1, 2, "harlune:k"}, UINT64_MAX);
    l.balances.set(harlune::BalanceKey{1, 1, "minecraft:netherite_scrap"}, 123'456);
    return l;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const harlune::Ledger ledger = fuzz_ledger();
    static const harlune::Fees fees{25, 100};
    std::string_view body(reinterpret_cast<const char*>(data), size);
    auto r = harlune::intent_from_json(body);
    if (!r.has_value()) {
        const harlune::JsonError& e = r.error();
        if (e.message.empty()) std::abort();
        if (e.has_position && (e.line < 1 || e.column > size)) std::abort();
        return 0;
    }
    if (harlune::intent_type_name(*r).empty()) std::abort();
    auto built = harlune::build_entries(ledger, *r, fees);
    if (auto* entries = std::get_if<std::vector<harlune::Entry>>(&built)) {
        for (std::size_t i = 0; i < entries->size(); ++i) {
            if ((*entries)[i].seq != ledger.seq + 1 + i) std::abort();
        }
    }
    return 0;
}
