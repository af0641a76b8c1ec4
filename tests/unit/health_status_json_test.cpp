#include <gtest/gtest.h>

#include <string>

#include "core/health/status_json.hpp"
#include "core/json/json_write.hpp"

using harlune::AuditStatus;
using harlune::GameStatus;
using harlune::SettleStatus;
using harlune::Status;

namespace {

std::string to_json(const Status& s) {
    std::string out;
    harlune::status_to_json(s, out);
    return out;
}

// A 64-character head stands in for 32 bytes written as hex.
const std::string kZeroHead(64, '0');

}  // namespace

TEST(StatusToJson, MinimalStatusWritesNullForEveryAbsentValue) {
    Status s;
    s.role = "mirror";
    s.minecraft.source = "none";
    s.journal_head = kZeroHead;
    EXPECT_EQ(
        to_json(s),
        "{\"uptime_secs\":0,\"role\":\"mirror\","
        "\"minecraft\":{\"up\":false,\"latency_ms\":null,\"mode\":null,\"players\":null,\"source\":\"none\"},"
        "\"outbox_present\":false,\"outbox_chain_ok\":false,\"outbox_lines\":0,\"journal_height\":0,"
        "\"ledger_seq\":0,\"accepted\":0,\"rejected\":0,\"settled_seq\":0,\"pending_entries\":0,"
        "\"held_milli\":[0,0,0],\"invariants_ok\":false,\"audit\":null,"
        "\"settle\":{\"running\":false,\"requested\":null,\"next_scheduled\":null,\"last_started\":null,"
        "\"last_finished\":null,\"last_ok\":null,\"last_reason\":null,\"last_error\":null,\"last_tx\":null,"
        "\"last_root\":null,\"last_entries\":null,\"last_ms\":null},"
        "\"peers\":0,\"endpoint_id\":null,\"last_entry_age_secs\":null,"
        "\"journal_head\":\"" +
            kZeroHead + "\",\"halted\":false}");
}

TEST(StatusToJson, FullStatusInFixedKeyOrder) {
    Status s;
    s.uptime_secs = 3600;
    s.role = "primary";
    // The mode holds quotes so the expected text can show them escaped inside the nested minecraft
    // object.
    s.minecraft = GameStatus{true, std::nullopt, std::string("survival \"hard\""), 12u, "game"};
    s.outbox_present = true;
    s.outbox_chain_ok = true;
    s.outbox_lines = 17;
    s.journal_height = 2100;
    s.ledger_seq = 2100;
    s.accepted = 15;
    s.rejected = 2;
    s.settled_seq = 100;
    s.pending_entries = 2000;
    // u64 max must appear as its exact 20 digits, not as a rounded double.
    s.held_milli = {2500, 64000, 18446744073709551615ull};
    s.invariants_ok = true;
    s.audit = AuditStatus{1700000000, 2, 64, 2.5, 64.0, false};
    SettleStatus st;
    st.running = true;
    st.requested = "large redeem";
    st.next_scheduled = 1700020800;
    st.last_started = 1700000000;
    st.last_finished = 1700000005;
    st.last_ok = false;
    st.last_reason = "daily";
    st.last_error = "line1\nline2\t\x01";
    st.last_tx = "0xabc";
    // The two bytes form é in UTF-8 and are expected unescaped in the output.
    st.last_root = "r\xC3\xA9";
    st.last_entries = 99;
    st.last_ms = 4321;
    s.settle = st;
    s.peers = 3;
    s.endpoint_id = std::string(64, 'a');
    s.last_entry_age_secs = 5;
    s.journal_head = std::string(64, 'f');
    s.halted = true;
    EXPECT_EQ(
        to_json(s),
        "{\"uptime_secs\":3600,\"role\":\"primary\","
        "\"minecraft\":{\"up\":true,\"latency_ms\":null,\"mode\":\"survival \\\"hard\\\"\",\"players\":12,"
        "\"source\":\"game\"},"
        "\"outbox_present\":true,\"outbox_chain_ok\":true,\"outbox_lines\":17,\"journal_height\":2100,"
        "\"ledger_seq\":2100,\"accepted\":15,\"rejected\":2,\"settled_seq\":100,\"pending_entries\":2000,"
        "\"held_milli\":[2500,64000,18446744073709551615],\"invariants_ok\":true,"
        "\"audit\":{\"ts\":1700000000,\"vault_dia_items\":2,\"vault_nsc_items\":64,\"held_dia_items\":2.5,"
        "\"held_nsc_items\":64.0,\"ok\":false},"
        "\"settle\":{\"running\":true,\"requested\":\"large redeem\",\"next_scheduled\":1700020800,"
        "\"last_started\":1700000000,\"last_finished\":1700000005,\"last_ok\":false,\"last_reason\":"
        "\"daily\","
        "\"last_error\":\"line1\\nline2\\t\\u0001\",\"last_tx\":\"0xabc\",\"last_root\":\"r\xC3\xA9\","
        "\"last_entries\":99,\"last_ms\":4321},"
        "\"peers\":3,\"endpoint_id\":\"" +
            std::string(64, 'a') +
            "\",\"last_entry_age_secs\":5,"
            "\"journal_head\":\"" +
            std::string(64, 'f') + "\",\"halted\":true}");
}

TEST(StatusToJson, TcpGameShowsLatency) {
    Status s;
    s.minecraft = GameStatus{true, harlune::u128{3}, std::nullopt, std::nullopt, "tcp"};
    std::string json = to_json(s);
    EXPECT_NE(
        json.find(
            "\"minecraft\":{\"up\":true,\"latency_ms\":3,\"mode\":null,\"players\":null,\"source\":\"tcp\"}"),
        std::string::npos)
        << json;
    // Whatever the contents, the output is a single top-level object.
    EXPECT_EQ(json.front(), '{');
    EXPECT_EQ(json.back(), '}');
}

TEST(StatusToJson, AuditDoublesUseTheShortestText) {
    struct Case {
        double v;
        const char* text;
    };
    // Plain decimal with ".0" holds up to 9999999999999998 and down to 0.00001. At 1e16 and above,
    // and at 9.99e-6 and below, the text switches to exponent form, with an explicit plus sign
    // only on positive exponents.
    const Case cases[] = {
        {0.0, "0.0"},
        {64.0, "64.0"},
        {2.5, "2.5"},
        {0.001, "0.001"},
        // The vault's largest balance, u64::MAX milli, as items: the shortest text that reads back.
        {18446744073709551.615, "1.844674407370955e+16"},
        {5e-7, "5e-7"},
        {1e-5, "0.00001"},
        {9.99e-6, "9.99e-6"},
        {1e15, "1000000000000000.0"},
        {9999999999999998.0, "9999999999999998.0"},
        {1e16, "1e+16"},
        {0.1, "0.1"},
        {123456.789, "123456.789"},
        {18446744073709556.0, "1.8446744073709556e+16"},
    };
    for (const auto& c : cases) {
        Status s;
        // Only held_dia_items varies. The nsc amount is fixed at 0.0 so the searched text has a
        // known right neighbour.
        s.audit = AuditStatus{0, 0, 0, c.v, 0.0, false};
        std::string json = to_json(s);
        std::string want = std::string("\"held_dia_items\":") + c.text + ",\"held_nsc_items\":0.0,";
        EXPECT_NE(json.find(want), std::string::npos) << c.text << " in " << json;
    }
}
