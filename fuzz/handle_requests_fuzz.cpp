// Any sequence of outbox bodies (one per input line) is answered without fault: every answer line is
// compact JSON, every applied entry is journaled (journal seq = ledger seq), and the ledger's books still
// balance after each request.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "core/engine/carry_out_request.hpp"
#include "core/engine/read_request.hpp"
#include "core/engine/result_line.hpp"
#include "core/ledger/invariants.hpp"

namespace {

using namespace harlune;

// Journal writes go nowhere; they always succeed.
class NullFile final : public AppendFile {
  public:
    Result<void> write_all(std::string_view) override { return Result<void>(); }
    Result<void> sync() override { return Result<void>(); }
};

// Players 1 and 2 hold nether stars, scrap and K; player 1 has an order open for K.
const char* const kPreamble[] = {
    R"({"type":"deposit","player":"1","dia":50,"nsc":20})",
    R"({"type":"deposit","player":"2","dia":50,"nsc":20,"item":"minecraft:gold_ingot","count":9})",
    R"({"type":"k_mint","player":"2","units":20000})",
    R"({"type":"offer","player":"1","give":0,"want":2,"price":2500,"milli":8000})",
    R"({"type":"offer","player":"2","give_item":"minecraft:gold_ingot","want":1,"price":333,"milli":4000})",
};

void check(const EngineState& engine, const RequestOutcome& outcome, std::uint64_t n) {
    if (engine.journal.seq != engine.ledger.seq) std::abort();
    if (!check_invariants(engine.ledger)) std::abort();
    std::string line = result_line_text(ResultLine{n, outcome.answer});
    if (!parse_json_value(line).has_value() || line.find('\n') != std::string::npos) std::abort();
    if (!outcome.published.empty() && !std::holds_alternative<JsonValue>(outcome.answer)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Config config = [] {
        Config c;
        c.fees = Fees{25, 100};
        c.settle.enabled = true;
        c.attest.profiles = {Profile{"mc", {"block"}, {}, 16}};
        return c;
    }();
    EngineState engine;
    engine.journal.file = std::make_unique<NullFile>();
    engine.provenance.caps = {64000, 64000};
    const std::vector<std::string> allowed;
    std::uint64_t n = 0;
    auto handle = [&](std::string_view body) {
        auto request = read_request(body, allowed);
        if (auto* intent = std::get_if<Intent>(&request)) {
            ++n;
            RequestOutcome outcome =
                carry_out_request(engine, config, *intent, LineTag{n, "outbox"}, 1'700'000'000 + n);
            check(engine, outcome, n);
        }
    };
    for (const char* body : kPreamble) handle(body);

    std::string_view rest(reinterpret_cast<const char*>(data), size);
    for (int lines = 0; !rest.empty() && lines < 64; ++lines) {
        std::size_t nl = rest.find('\n');
        handle(rest.substr(0, nl));
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    }
    return 0;
}
