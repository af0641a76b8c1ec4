/*
 * Checks convert_written_line, a fast reader that takes a journal line only in the exact form
 * append_journal_line writes, filling a LedgerEntry and a WrittenMeta, and refuses every other
 * form so it goes to entry_from_json followed by convert_entry. Whenever the fast reader accepts a
 * line, expect_like_general runs the general path on it and requires the same entry bytes and the
 * same meta_u64 and meta_string answers from a StoredEntry built either way. The tests cover many
 * entry and meta shapes, reuse of output storage between lines, repeated meta keys, a table of
 * forms the fast reader must refuse, and a sweep of every cut and one-byte change.
 */
#include <gtest/gtest.h>

#include "core/journal/convert_entry.hpp"
#include "core/journal/entry_bytes.hpp"
#include "core/journal/journal_line.hpp"
#include "core/journal/stored_entry.hpp"
#include "core/journal/written_line.hpp"
#include "unit/support/entries.hpp"

namespace harlune {
namespace {

using namespace harlune::test;

// Two asset names, so deltas can mix assets.
constexpr std::string_view kDia = "minecraft:nether_star";
constexpr std::string_view kNsc = "minecraft:netherite_scrap";

// append_journal_line ends the line with a newline; it is dropped because convert_written_line is
// given a line without its end.
std::string written(const Entry& e, const JsonValue& meta) {
    std::string line;
    append_journal_line(line, e, meta);
    line.pop_back();
    return line;
}

// The fast reading of `line` against entry_from_json and convert_entry: the same validated
// entry, and the same value for every meta member asked about.
void expect_like_general(const std::string& line, const LedgerEntry& fast, const WrittenMeta& meta) {
    // The general path must both read and convert the line, or the fast reader had no business
    // accepting it.
    auto e = entry_from_json(line);
    ASSERT_TRUE(e.has_value());
    auto converted = convert_entry(*e);
    ASSERT_TRUE(std::holds_alternative<LedgerEntry>(converted));
    const LedgerEntry& slow = std::get<LedgerEntry>(converted);
    // entry_bytes compares the two entries as a whole rather than field by field.
    EXPECT_EQ(entry_bytes(fast), entry_bytes(slow));
    // One StoredEntry reads meta from WrittenMeta, the other from the parsed JSON meta, or from
    // nullptr when the line has none; "absent" is never written, so both must agree on a missing
    // key too.
    const StoredEntry a(line, fast, meta);
    const StoredEntry b(line, slow, e->meta ? &*e->meta : nullptr);
    for (std::string_view key : {"h", "n", "src", "ts", "a", "b", "c", "d", "z", "absent"}) {
        EXPECT_EQ(a.meta_u64(key), b.meta_u64(key)) << key;
        EXPECT_EQ(a.meta_string(key), b.meta_string(key)) << key;
    }
}

// Two kNsc deltas of -2000 and +2000 with the given aux, under whatever kind is asked for.
Entry order_record(std::uint8_t kind, std::uint64_t seq, Aux aux) {
    Entry e = record(kind, seq, {make_delta(1, 6, kNsc, -2000), make_delta(2, 1, kNsc, 2000)});
    e.aux = std::move(aux);
    return e;
}

TEST(WrittenLine, ConvertsWhatJournalAppendWritesLikeTheGeneralReader) {
    // Metas to write: a bare head, a request-like set of keys, one of each scalar type including
    // negative, null and non-ASCII text, a numeric "h", and an "h" 3000 characters long.
    const JsonValue head = JsonValue::Object{{"h", JsonValue(std::string(64, 'a'))}};
    const JsonValue request = JsonValue::Object{{"h", JsonValue(std::string(64, 'b'))},
                                                {"n", JsonValue(0)},
                                                {"src", JsonValue("web outbox")},
                                                {"ts", JsonValue(1700000000)}};
    const JsonValue scalars = JsonValue::Object{
        {"a", JsonValue(-5)},         {"b", JsonValue(true)},   {"c", JsonValue(nullptr)},
        {"d", JsonValue(false)},      {"h", JsonValue("f00d")}, {"n", JsonValue(UINT64_MAX / 10)},
        {"z", JsonValue("é ünïcode")}};
    const JsonValue number_head = JsonValue::Object{{"h", JsonValue(7)}};
    const JsonValue long_head =
        JsonValue::Object{{"h", JsonValue(std::string(3000, 'd'))}, {"n", JsonValue(3)}};
    // Extreme numbers: a 19-digit seq, which still fits in 64 bits, the largest owner and the
    // smallest amount that kU128Max and kI128Min give.
    Entry big = deposit_record(9999999999999999999ull, kU128Max, kDia, kI128Min);
    Entry plus_owner = deposit_record(2, 0, kDia, 1000);
    // "+0005" and "-0" are unusual spellings of an owner and an amount; whatever the fast reader
    // makes of them must match the general reader.
    plus_owner.deltas[0].owner = "+0005";
    plus_owner.deltas[0].amt = "-0";
    // The order records vary the aux: all members set, a first member one past the 64-bit maximum,
    // all members empty, and only the last member at the 64-bit maximum.
    const Entry entries[] = {
        deposit_record(1, 5, kDia, 3000),
        transfer_record(2, 5, 6, kNsc, 1000),
        record(7, 3),
        big,
        plus_owner,
        order_record(4, 3, Aux{"1", std::string(kNsc), std::string(kDia), "1500"}),
        order_record(5, 4, Aux{"18446744073709551616", std::nullopt, std::string(kDia), std::nullopt}),
        order_record(6, 5, Aux{}),
        order_record(3, 6, Aux{std::nullopt, std::nullopt, std::nullopt, "18446744073709551615"}),
    };
    for (const Entry& e : entries) {
        // Every entry with every meta must be accepted by the fast reader, since all of them are
        // in the written form.
        for (const JsonValue* meta : {&head, &request, &scalars, &number_head, &long_head}) {
            const std::string line = written(e, *meta);
            SCOPED_TRACE(line);
            LedgerEntry fast;
            WrittenMeta fast_meta;
            ASSERT_TRUE(convert_written_line(line, fast, fast_meta));
            expect_like_general(line, fast, fast_meta);
        }
    }
}

TEST(WrittenLine, StorageOfAnEarlierLineDoesNotLeakIntoTheNext) {
    LedgerEntry out;
    WrittenMeta meta;
    const Entry fill = record(6, 1,
                              {make_delta(2, 1, kDia, -1000), make_delta(1, 7, kDia, 1000),
                               make_delta(1, 7, kNsc, -500), make_delta(1, 6, kNsc, 500)});
    // The first line fills out with four deltas and meta with an "h"; the next line has one delta
    // and no meta, so any delta or meta member left over from the first line would fail the
    // comparison.
    ASSERT_TRUE(convert_written_line(written(fill, JsonValue::Object{{"h", JsonValue("ab")}}), out, meta));
    const std::string line = R"({"kind":1,"seq":2,"deltas":[{"cls":1,"owner":"5","asset":"x","amt":"1"}]})";
    ASSERT_TRUE(convert_written_line(line, out, meta));
    expect_like_general(line, out, meta);
    // No meta member may survive from the earlier line.
    EXPECT_EQ(meta.count, 0u);
}

TEST(WrittenLine, RepeatedMetaKeysCountWithTheirLastValue) {
    const std::string start = R"({"kind":1,"seq":1,"deltas":[],"meta":)";
    // With repeated keys the last value counts: in the first text "h" ends as 1 and "n" as the
    // number 7; in the second "h" ends as "cd" and "n" as -7, as the general reader also has it.
    for (std::string_view meta_text :
         {R"({"h":"ab","h":1,"n":"7","n":7})", R"({"h":null,"h":"cd","n":7,"n":-7})"}) {
        const std::string line = start + std::string(meta_text) + "}";
        SCOPED_TRACE(line);
        LedgerEntry out;
        WrittenMeta meta;
        ASSERT_TRUE(convert_written_line(line, out, meta));
        expect_like_general(line, out, meta);
    }
}

TEST(WrittenLine, EveryOtherFormIsLeftToTheGeneralReader) {
    const std::string deltas = R"("deltas":[{"cls":1,"owner":"5","asset":"x","amt":"1"}])";
    // What the general path does with a line: reads and converts it, reads it but cannot convert
    // it, or cannot read it.
    enum General { Reads, NoConvert, NoRead };
    struct Case {
        std::string line;
        General general;
    };
    // Every case differs from the written form only slightly (extra space, member order, an
    // escape, a meta value of another type, too many meta members, a 20-digit seq, another aux
    // member) or is not valid at all; the fast reader must refuse each one.
    const Case cases[] = {
        // Forms that read, but not as written.
        {R"({"kind":1, "seq":1,)" + deltas + "}", Reads},
        {R"({"seq":1,"kind":1,)" + deltas + "}", Reads},
        {R"({"kind":1,"seq":1,)" + deltas + "} ", Reads},
        {R"({"kind":1,"seq":1,"deltas":[{"cls":1,"owner":"5","asset":"\u0078","amt":"1"}]})", Reads},
        {R"({"kind":1,"seq":1,"deltas":[{"owner":"5","cls":1,"asset":"x","amt":"1"}]})", Reads},
        {R"({"kind":1,"seq":1,)" + deltas + R"(,"meta":{"h":{"x":1}}})", Reads},
        {R"({"kind":1,"seq":1,)" + deltas + R"(,"meta":{"h":1.5}})", Reads},
        {R"({"kind":1,"seq":1,)" + deltas + R"(,"meta":{"h":"a\"b"}})", Reads},
        {R"({"kind":1,"seq":1,)" + deltas + R"(,"meta":{"h":")" + std::string(3000, 'a') + R"(\"b"}})",
         Reads},
        {R"({"kind":1,"seq":1,)" + deltas + R"(,"meta":null})", Reads},
        {R"({"kind":1,"seq":1,)" + deltas + R"(,"meta":[1]})", Reads},
        {R"({"kind":1,"seq":1,)" + deltas + R"(,"meta":{"ts":12345678901234567890}})", Reads},
        {R"({"kind":1,"seq":1,)" + deltas +
             R"(,"meta":{"a":1,"b":1,"c":1,"d":1,"e":1,"f":1,"g":1,"h":"","i":1}})",
         Reads},  // more members than the fast way lists
        {R"({"kind":1,"seq":1,)" + deltas + R"(,"aux":{"give":null}})", Reads},
        {R"({"kind":1,"seq":1,)" + deltas + R"(,"aux":{"want":"a","give":"b"}})", Reads},
        {R"({"kind":1,"seq":1,)" + deltas + R"(,"aux":{"other":"a"}})", Reads},
        {R"({"kind":1,"seq":1,)" + deltas + R"(,"aux":[]})", Reads},
        {R"({"kind":1,"seq":1,)" + deltas + R"(,"other":1})", Reads},
        {R"({"kind":1,"seq":18446744073709551615,)" + deltas + "}", Reads},  // 20 digits: general only
        {R"([1,1,[]])", Reads},
        {R"({"kind":9,"seq":1,"deltas":[],"fact":{"ns":"n","kind":"k","subject":"s","value":"v","tick":1}})",
         Reads},
        // Lines that read but do not convert.
        {R"({"kind":1,"seq":1,"deltas":[{"cls":1,"owner":"-5","asset":"x","amt":"1"}]})", NoConvert},
        {R"({"kind":1,"seq":1,"deltas":[{"cls":1,"owner":"5","asset":"x","amt":"1.0"}]})", NoConvert},
        {R"({"kind":1,"seq":1,)" + deltas + R"(,"aux":{"price":"18446744073709551616"}})", NoConvert},
        {R"({"kind":9,"seq":1,"deltas":[]})", NoConvert},
        // Lines that do not read.
        {R"({"kind":01,"seq":1,)" + deltas + "}", NoRead},
        {R"({"kind":256,"seq":1,)" + deltas + "}", NoRead},
        {R"({"kind":1,"seq":1,)" + deltas + R"(,"meta":{"h":"ab","h":tru}})", NoRead},
        {R"({"kind":1,"seq":1,)" + deltas + R"(,"meta":{"h":"ab",}})", NoRead},
        {R"({"kind":1,"seq":1,)" + deltas + R"(,"aux":{"give":"a","give":"b"}})", NoRead},
        {R"({"kind":1,"seq":1,"deltas":[{"cls":1,"owner":"5","asset":"x","amt":"1"},]})", NoRead},
        {R"({"kind":1,"seq":1,"deltas":[{"cls":1,"owner":"5","asset":"x)"
         "\t"
         R"(","amt":"1"}]})",
         NoRead},
        {R"({"kind":1,"seq":1,)" + deltas + "}}", NoRead},
        {R"({"kind":1,"seq":1,)" + deltas, NoRead},
        {"", NoRead},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        LedgerEntry out;
        WrittenMeta meta;
        // Refusal is all the fast reader may do here; the general path's result then checks that
        // the case sits in the group it was listed under.
        EXPECT_FALSE(convert_written_line(c.line, out, meta));
        auto e = entry_from_json(c.line);
        EXPECT_EQ(e.has_value(), c.general != NoRead);
        if (e.has_value()) {
            EXPECT_EQ(std::holds_alternative<LedgerEntry>(convert_entry(*e)), c.general == Reads);
        }
    }
}

TEST(WrittenLine, EveryCutAndEveryOneByteChangeIsReadLikeTheGeneralReader) {
    // Lines as written, cut at every byte and with every byte replaced in turn: whatever the fast
    // way takes must be what the general reader makes of it. Long strings cross blocks of sixteen.
    const JsonValue meta = JsonValue::Object{{"h", JsonValue(std::string(64, 'c'))},
                                             {"n", JsonValue(1234567)},
                                             {"src", JsonValue("outbox")},
                                             {"ts", JsonValue(1700000000)},
                                             {"z", JsonValue(false)}};
    // Numbers of 128-bit size: an owner of 2^128-1, another of 2^64, just past 64 bits, and an
    // amount of -2^127.
    Entry two = transfer_record(500000, 5, 6, kNsc, 3600);
    two.deltas[0].owner = "340282366920938463463374607431768211455";
    two.deltas[1].owner = "18446744073709551616";
    two.deltas[1].amt = "-170141183460469231731687303715884105728";
    const std::string lines[] = {
        written(two, meta),
        written(order_record(4, 17, Aux{"99", std::string(kNsc), std::string(kDia), "1500"}), meta),
        // Cuts of this one fall on both sides of the length where the fast way stops indexing quotes.
        written(deposit_record(9, 5, kDia, 1),
                JsonValue::Object{{"h", JsonValue(std::string(1960, 'e'))}, {"src", JsonValue("outbox")}}),
    };
    // Replacements: digits, signs, JSON punctuation, a space, a control byte, a non-ASCII byte and
    // a letter, each able to turn a well-formed line into a subtly different one.
    const char replacements[] = {'0', '9', '+', '-', '"', '\\', '}', ',', ':', ' ', '\x01', '\x80', 'a'};
    std::size_t taken = 0;
    for (const std::string& base : lines) {
        // at runs up to base.size() itself, so the uncut line is one of the cuts.
        for (std::size_t at = 0; at <= base.size(); ++at) {
            std::vector<std::string> variants = {base.substr(0, at)};
            if (at < base.size()) {
                for (char r : replacements) {
                    // A replacement equal to the byte already there would only repeat the base
                    // line.
                    if (r == base[at]) continue;
                    variants.push_back(base);
                    variants.back()[at] = r;
                }
            }
            for (const std::string& line : variants) {
                LedgerEntry fast;
                WrittenMeta fast_meta;
                // Only lines the fast reader accepts are compared; a refused line is left to the
                // general reader, which is always allowed.
                if (!convert_written_line(line, fast, fast_meta)) continue;
                SCOPED_TRACE(line);
                ++taken;
                expect_like_general(line, fast, fast_meta);
            }
        }
    }
    // At least the three uncut lines are accepted; the bound requires more than twice that many,
    // which the digit changes supply.
    EXPECT_GT(taken, 2 * std::size(lines));  // digit changes keep many lines in the written form
}

}  // namespace
}  // namespace harlune
