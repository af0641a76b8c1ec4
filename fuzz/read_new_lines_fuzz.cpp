// The outbox reader against arbitrary appends. The input is a small program: a verified prefix of valid
// lines, then appends of raw bytes, of valid, corrupted and split lines, and reads, in any order.
//
// Checked after every read: no accepted line fails to continue the chain. The bodies handed on (no start-up
// mark here, so every accepted line is handed on) must chain from the genesis hash to the reader's
// `last_hash` with consecutive numbers; `buf` is always the bytes just before `offset`; `chain_ok` never
// comes back. The verified prefix must be accepted whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/outbox/outbox_reader.hpp"
#include "tests/test_util/mem_outbox.hpp"
#include "tests/test_util/outbox_lines.hpp"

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

    std::size_t read() {
        OutboxLines got = read_new_lines(reader, file);
        for (const auto& [body, n, hash] : got) {
            CHECK(n == model_n + 1);
            model_hash = test::chain_hash(model_hash, body);
            CHECK(hash == model_hash);
            model_n = n;
        }
        CHECK(reader.last_hash == model_hash);
        CHECK(reader.lines_ok == model_n && reader.next_n == model_n + 1);
        CHECK(reader.offset <= file.bytes.size() && reader.buf.size() <= reader.offset);
        CHECK(reader.valid_through >= reader.offset && reader.valid_through <= file.bytes.size());
        CHECK(file.bytes.compare(reader.offset - reader.buf.size(), reader.buf.size(), reader.buf) == 0);
        CHECK(!(was_broken && reader.chain_ok));
        was_broken = !reader.chain_ok;
        return got.size();
    }
};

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
    switch (shape % 4) {
        case 0:
            return "{\"type\":\"pay\",\"x\":\"" + s + "\"}";
        case 1:
            return "[ \"" + s + "\" , {\"a\" : [1, 2.5e3, null, true]} ]";
        case 2:
            return "\"" + s + "\\u00e9\\n\"";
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

    // The verified prefix: accepted whole.
    const std::size_t prefix = in.byte() % 8;
    for (std::size_t i = 0; i < prefix; ++i) h.file.bytes += writer.next(body_from(in)) + "\n";
    CHECK(h.read() == prefix && h.reader.chain_ok);

    for (int ops = 0; in.n > 0 && ops < 64; ++ops) {
        switch (in.byte() % 8) {
            case 0:  // raw bytes
                h.file.bytes += in.bytes(in.byte());
                break;
            case 1:  // the writer's next line, with an optional "\r" and spaces
                h.file.bytes += (in.byte() & 1 ? " " : "") + writer.next(body_from(in)) +
                                (in.byte() & 1 ? "\r\n" : "\n");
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
            default:
                h.read();
                break;
        }
    }
    for (int i = 0; i < 3; ++i) h.read();
    return 0;
}
