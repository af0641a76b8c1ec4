// The outbox reader against arbitrary writers. The input is a small program: a verified prefix of valid
// lines, then appends of raw bytes, of valid, corrupted and split lines, rewrites in place (Latin-1 or any
// bytes) and truncations, between reads and in the middle of one, and reads, in any order.
//
// Checked after every read: no accepted line fails to continue the chain. The bodies handed on (no start-up
// mark here, so every accepted line is handed on) must chain from the genesis hash to the reader's
// `last_hash` with consecutive numbers and be valid UTF-8; while the file was only appended to, `buf` is
// the bytes just before `offset`; `chain_ok` never comes back while the file is the same one (a file cut
// shorter than what was read is a new outbox, read again from its first line). The verified prefix must be
// accepted whole.
// Every body handed on is carried out as a request against a journal in memory, and at the end that
// journal must open and replay into a fresh ledger: no outbox line can make a journal start-up refuses.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/engine/carry_out_request.hpp"
#include "core/engine/read_request.hpp"
#include "core/journal/journal_replay.hpp"
#include "core/json/json_value.hpp"
#include "core/outbox/outbox_reader.hpp"
#include "core/util/unicode_text.hpp"
#include "tests/test_util/mem_outbox.hpp"
#include "tests/test_util/outbox_lines.hpp"
#include "tests/unit/support/mem_journal_io.hpp"

using namespace harlune;

namespace {

struct Input {
    const std::uint8_t* p;
    std::size_t n;
    std::uint8_t byte() {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
    std::string bytes(std::size_t len) {
        len = std::min(len, n);
        std::string s(reinterpret_cast<const char*>(p), len);
        p += len;
        n -= len;
        return s;
    }
};

#define CHECK(c) \
    if (!(c)) std::abort()

struct Harness {
    test::MemOutbox file;
    OutboxReader reader = outbox_reader_new("outbox.jsonl", 0);
    std::string model_hash = test::kZeroHash;  // the chain as rebuilt from what was handed on
    std::uint64_t model_n = 0;
    bool was_broken = false;
    bool rewritten = false;  // the file was changed other than by appending

    test::MemJournalIo journal_io;
    EngineState engine;
    Config config;

    Harness() {
        engine.journal.path = "journal.jsonl";
        engine.journal.file = std::move(*journal_io.open_append(engine.journal.path));
        engine.provenance.caps = {64000, 64000};
    }

    std::size_t read() {
        OutboxLines got = read_new_lines(reader, file);
        if (reader.replaced) {
            // Cut shorter than what was read: a new outbox, read from its first line once marked (no mark
            // here). The chain starts again from the genesis hash.
            CHECK(got.empty() && reader.offset == 0 && reader.buf.empty() && reader.lines_ok == 0 &&
                  reader.next_n == 1 && reader.chain_ok);
            reader.replaced = false;
            model_hash = test::kZeroHash;
            model_n = 0;
            was_broken = false;
        }
        for (const auto& [body, n, hash] : got) {
            CHECK(n == model_n + 1);
            CHECK(text::is_valid_utf8(body));
            model_hash = test::chain_hash(model_hash, body);
            CHECK(hash == model_hash);
            model_n = n;
            auto request = read_request(body, {});
            if (auto* intent = std::get_if<Intent>(&request)) {
                (void)carry_out_request(engine, config, *intent, LineTag{n, "outbox"}, 1'700'000'000 + n);
            }
        }
        CHECK(reader.last_hash == model_hash);
        CHECK(reader.lines_ok == model_n && reader.next_n == model_n + 1);
        CHECK(reader.buf.size() <= reader.offset);
        if (!rewritten) {
            CHECK(reader.offset <= file.bytes.size());
            CHECK(file.bytes.compare(reader.offset - reader.buf.size(), reader.buf.size(), reader.buf) == 0);
        }
        CHECK(!(was_broken && reader.chain_ok));
        was_broken = !reader.chain_ok;
        return got.size();
    }

    // The journal written so far opens and replays: the start-up of a restarted daemon.
    void check_journal_replays() {
        Ledger fresh;
        Result<JournalReplay> replay = journal_open_replay(engine.journal.path, fresh, nullptr, journal_io);
        CHECK(replay.has_value());
        CHECK(!replay->failure && replay->journal.seq == engine.journal.seq);
    }
};

// A change of the file other than an append: some bytes overwritten (often with Latin-1 "\xE9"), or the
// file cut short.
void rewrite(std::string& bytes, std::uint8_t how, std::uint8_t where, std::uint8_t what) {
    if (bytes.empty()) return;
    const std::size_t at = bytes.size() - 1 - (static_cast<std::size_t>(where) * 7 % bytes.size());
    if (how % 3 == 0) {
        bytes.resize(at);
    } else {
        bytes[at] = how % 3 == 1 ? '\xE9' : static_cast<char>(what);
    }
}

// A body built from fuzz bytes: a JSON string of their hex digits, inside varied shapes.
std::string body_from(Input& in) {
    static const char* kHex = "0123456789abcdef";
    std::uint8_t shape = in.byte();
    std::string raw = in.bytes(in.byte() % 16);
    std::string s;
    for (unsigned char c : raw) {
        s.push_back(kHex[c >> 4]);
        s.push_back(kHex[c & 15]);
    }
    switch (shape % 5) {
        case 0:
            return "{\"type\":\"pay\",\"x\":\"" + s + "\"}";
        case 1:
            return "[ \"" + s + "\" , {\"a\" : [1, 2.5e3, null, true]} ]";
        case 2:
            return "\"" + s + "\\u00e9\\n\"";
        case 3:  // a real request, its item named with the raw bytes (Latin-1 "caf\xE9" among them)
            return "{\"type\":\"deposit\",\"player\":\"1\",\"dia\":1,\"nsc\":0,\"item\":\"minecraft:" + raw +
                   "\",\"count\":1}";
        default:
            return std::to_string(raw.size());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in{data, size};
    Harness h;
    test::ChainWriter writer;
    h.file.max_read = in.byte() % 2 ? SIZE_MAX : 1 + in.byte() % 64;  // short reads cut lines and characters

    // The verified prefix, of bodies that are UTF-8 JSON: accepted whole.
    const std::size_t prefix = in.byte() % 8;
    for (std::size_t i = 0; i < prefix; ++i) {
        std::string body = body_from(in);
        if (!text::is_valid_utf8(body) || !parse_json_value(body)) body = "0";
        h.file.bytes += writer.next(body) + "\n";
    }
    CHECK(h.read() == prefix && h.reader.chain_ok);

    for (int ops = 0; in.n > 0 && ops < 64; ++ops) {
        switch (in.byte() % 8) {
            case 0:  // raw bytes
                h.file.bytes += in.bytes(in.byte());
                break;
            case 1:  // the writer's next line, with an optional "\r" and spaces
                h.file.bytes +=
                    (in.byte() & 1 ? " " : "") + writer.next(body_from(in)) + (in.byte() & 1 ? "\r\n" : "\n");
                break;
            case 2: {  // the writer's next line, damaged at one byte
                std::string line = writer.next(body_from(in));
                std::size_t at = in.byte() % line.size();
                line[at] = static_cast<char>(in.byte());
                h.file.bytes += line + "\n";
                break;
            }
            case 3: {  // a line split across two reads
                std::string line = writer.next(body_from(in)) + "\n";
                std::size_t cut = in.byte() % line.size();
                h.file.bytes += line.substr(0, cut);
                h.read();
                h.file.bytes += line.substr(cut);
                break;
            }
            case 4:  // the writer resumes from the chain the reader accepted
                writer.n = h.model_n;
                writer.last = h.model_hash;
                break;
            case 5:  // blank lines
                h.file.bytes += std::string(in.byte() % 4, ' ') + "\n";
                break;
            case 6: {  // a rewrite or truncation between reads, or in the middle of the next one
                const std::uint8_t how = in.byte(), where = in.byte(), what = in.byte();
                h.rewritten = true;
                if (in.byte() & 1) {
                    rewrite(h.file.bytes, how, where, what);
                } else {
                    h.file.after_read_to_end = [how, where, what, done = false](std::string& bytes) mutable {
                        if (!done) rewrite(bytes, how, where, what);
                        done = true;
                    };
                }
                break;
            }
            default:
                h.read();
                break;
        }
    }
    for (int i = 0; i < 3; ++i) h.read();
    h.check_journal_replays();
    return 0;
}
