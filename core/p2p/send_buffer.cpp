/*
 * Keeps a stream's outgoing bytes in fixed heap chunks that are addressed by stream offset. append
 * copies into the last chunk's free space, unsent_pieces points into the chunks from sent_ onward,
 * mark_sent advances sent_, and ack releases the leading chunks once they are wholly acknowledged.
 * The first chunk starts at base_, and each later chunk starts where the used bytes of the
 * previous one end.
 */
#include "core/p2p/send_buffer.hpp"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace harlune::p2p {

void SendBuffer::append(std::span<const std::uint8_t> data) {
    while (!data.empty()) {
        if (chunks_.empty() || chunks_.back().used == kChunkSize) {
            // An empty deque holds no bytes, so the new first chunk begins at offset end_.
            if (chunks_.empty()) base_ = end_;
            // The bytes are left uninitialised; only the first `used` bytes of a chunk are ever
            // read.
            chunks_.push_back(Chunk{std::make_unique_for_overwrite<std::uint8_t[]>(kChunkSize), 0});
        }
        Chunk& last = chunks_.back();
        std::size_t n = std::min(data.size(), kChunkSize - last.used);
        std::memcpy(last.bytes.get() + last.used, data.data(), n);
        last.used += n;
        end_ += n;
        data = data.subspan(n);
    }
}

std::size_t SendBuffer::unsent_pieces(std::span<std::span<const std::uint8_t>> out) const {
    std::size_t count = 0;
    std::uint64_t chunk_start = base_;
    for (const Chunk& chunk : chunks_) {
        if (count == out.size()) break;
        std::uint64_t chunk_end = chunk_start + chunk.used;
        if (chunk_end > sent_) {
            // Example: two chunks of 65536 bytes at base 0 with sent_ 70000. The first chunk ends
            // at 65536 and is skipped; the second starts at 65536, so `from` is 4464.
            std::size_t from = static_cast<std::size_t>(std::max(sent_, chunk_start) - chunk_start);
            out[count++] = std::span<const std::uint8_t>(chunk.bytes.get() + from, chunk.used - from);
        }
        chunk_start = chunk_end;
    }
    return count;
}

void SendBuffer::mark_sent(std::size_t n) {
    assert(n <= unsent());
    sent_ += n;
}

std::size_t SendBuffer::ack(std::uint64_t offset) {
    // Clamping to sent_ ignores acknowledgements for bytes that were never sent.
    offset = std::min(offset, sent_);
    if (offset <= acked_) return 0;
    std::size_t newly = static_cast<std::size_t>(offset - acked_);
    acked_ = offset;
    // Only the last chunk can be partly filled, so a fully acknowledged chunk never takes appends again.
    while (!chunks_.empty() && base_ + chunks_.front().used <= acked_) {
        base_ += chunks_.front().used;
        chunks_.pop_front();
    }
    return newly;
}

std::size_t SendBuffer::clear() {
    std::size_t held_bytes = held();
    chunks_.clear();
    // All offsets move to end_, so later appends continue the stream's numbering instead of
    // restarting at 0.
    acked_ = sent_ = end_;
    base_ = end_;
    return held_bytes;
}

}  // namespace harlune::p2p
