/*
 * Supplies the configuration's fixed defaults, each as a fresh value per call. `default_settle`
 * builds the [settle] table from the program, prover-argument and daily-time defaults and leaves
 * every other field at its in-class value, so `enabled` stays false.
 */
#include "core/config/config.hpp"

namespace harlune {

// Any value other than `Mirror` gives "Primary".
std::string_view role_name(Role role) {
    return role == Role::Mirror ? "Mirror" : "Primary";
}

std::string default_world_id() {
    return "harlune-world";
}
std::filesystem::path default_data_dir() {
    return "./data";
}
std::string default_minecraft_addr() {
    return "127.0.0.1:25565";
}
std::filesystem::path default_outbox_path() {
    return "./data/outbox.jsonl";
}
std::filesystem::path default_results_path() {
    return "./data/results.jsonl";
}

std::vector<std::string> default_web_allowed_intents() {
    // Deposits, redeems, taint reports and attested facts come only from the game.
    return {"pay", "offer", "fill", "cancel", "balance", "orders", "k_mint", "k_burn"};
}

std::string default_program() {
    return "node";
}

std::vector<std::string> default_prover_args() {
    return {"build/cli.js", "settle", "--journal", "{journal}", "--through", "{through}"};
}

std::string default_daily_at_utc() {
    return "04:00";
}

SettleConfig default_settle() {
    SettleConfig s;
    s.program = default_program();
    s.args = default_prover_args();
    s.daily_at_utc = default_daily_at_utc();
    return s;
}

}  // namespace harlune
