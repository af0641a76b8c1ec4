#pragma once
// The sending side of one stream: bytes queued by the application, kept until the peer acknowledges
// them because the transport retransmits straight from this memory.
//
// Invariant: the address of a byte never changes between append and release, so the pieces handed out
// by unsent() stay valid until ack() passes them. Chunks are fixed blocks filled in place, never moved.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>

namespace harlune::p2p {

class SendBuffer {
  public:
    static constexpr std::size_t kChunkSize = 64 * 1024;

    void append(std::span<const std::uint8_t> data);

    // Stream offsets: acked_offset() <= sent_offset() <= end_offset().
    std::uint64_t acked_offset() const { return acked_; }
    std::uint64_t sent_offset() const { return sent_; }
    std::uint64_t end_offset() const { return end_; }
    std::size_t held() const { return static_cast<std::size_t>(end_ - acked_); }  // bytes in memory
    std::size_t unsent() const { return static_cast<std::size_t>(end_ - sent_); }

    // Up to out.size() contiguous pieces covering the unsent bytes in order; returns how many.
    std::size_t unsent_pieces(std::span<std::span<const std::uint8_t>> out) const;

    // The transport took the next `n` unsent bytes (n <= unsent()).
    void mark_sent(std::size_t n);

    // Every byte below `offset` is acknowledged; releases whole chunks below it. Offsets at or below the
    // current one are ignored. Returns the number of bytes newly acknowledged.
    std::size_t ack(std::uint64_t offset);

    // Forgets everything (the stream is gone); returns the bytes that were held.
    std::size_t clear();

  private:
    struct Chunk {
        std::unique_ptr<std::uint8_t[]> bytes;
        std::size_t used = 0;
    };
    std::deque<Chunk> chunks_;
    std::uint64_t base_ = 0;  // stream offset of chunks_.front().bytes[0]
    std::uint64_t acked_ = 0;
    std::uint64_t sent_ = 0;
    std::uint64_t end_ = 0;
};

}  // namespace harlune::p2p
