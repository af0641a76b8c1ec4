// A pull reply split as it arrives: the same lines as the whole reply split at once, whatever pieces
// the bytes come in; a reply past its bound cut after its last whole line; memory within a small
// multiple of the reply's bytes however short its lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/peers/reply_lines.hpp"
#include "core/shell/mirror_sync.hpp"

namespace harlune {
namespace {

struct Taken {
    std::vector<std::string> lines;
    bool cut = false;
    std::optional<std::string> error;
    bool operator==(const Taken&) const = default;
};

Taken take_in_pieces(std::string_view reply, std::size_t limit, std::size_t piece) {
    ReplyLines lines(limit);
    Taken out;
    bool more = true;
    for (std::size_t at = 0; at < reply.size() && more; at += piece) {
        auto took = lines.take(reply.substr(at, piece));
        if (!took) {
            out.error = took.error().message;
            return out;
        }
        more = *took;
    }
    if (more) {
        if (auto last = lines.finish(); !last) out.error = last.error().message;
    }
    out.lines = lines.to_strings();
    out.cut = lines.cut();
    return out;
}

TEST(ReplyLines, GivesTheLinesOfTheWholeReplyWhateverThePieces) {
    const std::string replies[] = {
        "",     "a\nb\n", "a\r\nb\r\n", "a\n\n  \n\t\r\nb", " a \n", "a\r\r\n", "\xc2\xa0\n\xe3\x80\x80\nx",
        "\n\n", "\r",     "x\r",
    };
    for (const auto& reply : replies) {
        for (std::size_t piece : {1u, 2u, 3u, 1000u}) {
            EXPECT_EQ(take_in_pieces(reply, 1 << 20, piece), (Taken{split_reply_lines(reply), false, {}}))
                << reply << " " << piece;
        }
    }
}

TEST(ReplyLines, AReplyPastItsBoundKeepsTheLinesWhoseEndLiesWithin) {
    struct Case {
        std::string reply;
        std::size_t limit;
        Taken want;
    };
    const Case cases[] = {
        {"ab\ncd\nef\n", 9, {{"ab", "cd", "ef"}, false, {}}},     // exactly the bound: not cut
        {"ab\ncd\nef\ngh\n", 9, {{"ab", "cd", "ef"}, true, {}}},  // one more line
        {"ab\ncd\nef\n", 8, {{"ab", "cd"}, true, {}}},            // the third "\n" is past the bound
        {"ab\ncd\nef", 7, {{"ab", "cd"}, true, {}}},              // a last piece past the bound is dropped
        {"abcdefgh\n", 4, {{}, true, {}}},
        {"ab\n\xff\n", 3, {{"ab"}, true, {}}},  // bytes past the bound are not even looked at
    };
    for (const auto& c : cases) {
        for (std::size_t piece : {1u, 4u, 1000u}) {
            EXPECT_EQ(take_in_pieces(c.reply, c.limit, piece), c.want)
                << c.reply << " " << c.limit << " " << piece;
        }
    }
}

TEST(ReplyLines, ALineThatIsNotUtf8FailsTheReply) {
    for (const std::string reply : {"ok\n\xc3(\nok\n", "ok\n\xff"}) {
        EXPECT_EQ(take_in_pieces(reply, 1 << 20, 2).error, "journal reply is not valid UTF-8") << reply;
    }
}

TEST(ReplyLines, OneByteLinesCostAFewTimesTheirBytesNotAStringEach) {
    const std::size_t bytes = 8u << 20;
    std::string piece;
    for (int i = 0; i < 32 * 1024; ++i) piece += "x\n";
    ReplyLines lines(bytes);
    for (std::size_t at = 0; at < bytes; at += piece.size()) ASSERT_TRUE(*lines.take(piece));
    ASSERT_TRUE(lines.finish());
    EXPECT_EQ(lines.size(), bytes / 2);
    EXPECT_EQ(lines[12345], "x");
    // One string a line would hold 32 bytes a line, 16 times the reply.
    EXPECT_LE(lines.memory_bytes(), 5 * bytes);
}

}  // namespace
}  // namespace harlune
