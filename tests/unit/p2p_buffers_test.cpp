/*
 * Exercises the send buffer and the receive buffer. SendBuffer takes appended bytes and hands out
 * the unsent ones as spans through unsent_pieces. mark_sent moves bytes from unsent to sent, and
 * ack releases sent bytes, while held and end_offset report what is kept and how far the stream
 * has gone. Sent bytes keep their address until acknowledged. RecvBuffer queues appended text
 * across blocks and gives it back in order through take and take_all.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/p2p/recv_buffer.hpp"
#include "core/p2p/send_buffer.hpp"

namespace harlune::p2p {
namespace {

// Byte i is (start + i) * 7 mod 256, so a slice taken at an offset can be rebuilt by passing the
// same start.
std::vector<std::uint8_t> pattern(std::size_t n, std::size_t start = 0) {
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>((start + i) * 7);
    return bytes;
}

// Joins at most 64 pieces, enough for the sizes used here; unsent_pieces returns how many it
// filled.
std::vector<std::uint8_t> unsent_bytes(const SendBuffer& buffer) {
    std::span<const std::uint8_t> pieces[64];
    std::size_t n = buffer.unsent_pieces(pieces);
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < n; ++i) out.insert(out.end(), pieces[i].begin(), pieces[i].end());
    return out;
}

TEST(SendBufferTest, PiecesCoverTheUnsentBytesInOrder) {
    SendBuffer buffer;
    auto data = pattern(3 * SendBuffer::kChunkSize + 123);
    buffer.append({data.data(), 1000});
    buffer.append({data.data() + 1000, data.size() - 1000});
    EXPECT_EQ(unsent_bytes(buffer), data);
    // Marking kChunkSize + 5 as sent puts the start of the unsent bytes past the first chunk
    // boundary.
    buffer.mark_sent(SendBuffer::kChunkSize + 5);
    EXPECT_EQ(buffer.unsent(), data.size() - SendBuffer::kChunkSize - 5);
    EXPECT_EQ(unsent_bytes(buffer),
              std::vector<std::uint8_t>(data.begin() + SendBuffer::kChunkSize + 5, data.end()));
}

TEST(SendBufferTest, SentBytesStayInPlaceUntilAcknowledged) {
    SendBuffer buffer;
    auto data = pattern(100);
    buffer.append(data);
    std::span<const std::uint8_t> piece[1];
    ASSERT_EQ(buffer.unsent_pieces(piece), 1u);
    // The address is kept so the test can check later that appending did not move the sent bytes.
    const std::uint8_t* sent_at = piece[0].data();
    buffer.mark_sent(100);
    auto more = pattern(2 * SendBuffer::kChunkSize, 100);
    buffer.append(more);  // fills the same block and adds others: nothing already handed out moves
    EXPECT_EQ(std::vector<std::uint8_t>(sent_at, sent_at + 100), data);
    EXPECT_EQ(buffer.held(), 100 + more.size());
}

TEST(SendBufferTest, AcknowledgementReleasesWholeChunksOnly) {
    SendBuffer buffer;
    auto data = pattern(2 * SendBuffer::kChunkSize + 10);
    buffer.append(data);
    buffer.mark_sent(data.size());
    // ack returns how many bytes it newly acknowledges. The first call gives kChunkSize - 1 and a
    // repeat of an older offset gives 0. An ack past what was sent is cut to it, leaving (2 *
    // kChunkSize + 10) - (kChunkSize - 1) = kChunkSize + 11.
    EXPECT_EQ(buffer.ack(SendBuffer::kChunkSize - 1), SendBuffer::kChunkSize - 1);
    EXPECT_EQ(buffer.held(), data.size() - SendBuffer::kChunkSize + 1);
    EXPECT_EQ(buffer.ack(10), 0u);                                          // old acknowledgement: ignored
    EXPECT_EQ(buffer.ack(data.size() + 999), SendBuffer::kChunkSize + 11);  // clamped to what was sent
    EXPECT_EQ(buffer.held(), 0u);
    buffer.append(pattern(5));  // a fresh block after everything was released
    EXPECT_EQ(unsent_bytes(buffer), pattern(5));
    // end_offset keeps counting across releases: 2 * kChunkSize + 10 from before, plus 5.
    EXPECT_EQ(buffer.end_offset(), data.size() + 5);
}

TEST(SendBufferTest, ClearForgetsEverything) {
    SendBuffer buffer;
    buffer.append(pattern(1000));
    buffer.mark_sent(400);
    // clear returns how many bytes it dropped, both sent and unsent.
    EXPECT_EQ(buffer.clear(), 1000u);
    EXPECT_EQ(buffer.held(), 0u);
    EXPECT_EQ(buffer.unsent(), 0u);
}

TEST(RecvBufferTest, TakesAcrossBlocksInOrder) {
    RecvBuffer buffer;
    std::string all;
    for (std::size_t i = 0; i < 40; ++i) {
        // Pieces grow from 5000 bytes, so several of them cross block boundaries, and the later
        // take of kBlockSize + 7 bytes spans at least two blocks.
        std::string piece(5000 + i * 1000, static_cast<char>('a' + i % 26));
        all += piece;
        buffer.append(piece);
    }
    EXPECT_EQ(buffer.size(), all.size());
    EXPECT_EQ(buffer.take(3), all.substr(0, 3));
    EXPECT_EQ(buffer.take(RecvBuffer::kBlockSize + 7), all.substr(3, RecvBuffer::kBlockSize + 7));
    EXPECT_EQ(buffer.take_all(), all.substr(RecvBuffer::kBlockSize + 10));
    EXPECT_TRUE(buffer.empty());
    // take on an empty buffer gives an empty string.
    EXPECT_EQ(buffer.take(10), "");
}

}  // namespace
}  // namespace harlune::p2p
