#pragma once
// The hand-over between the two threads of a large journal open: the reading thread reads, parses and
// chains lines into batches, the caller's thread visits them in the order they were filled. A fixed pool
// of batches circulates, so the reader waits when the visits fall behind and memory stays bounded.

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/entry.hpp"

namespace harlune {

// Lines chained and waiting for their visits, with the buffer their texts lie in. The other
// thread reads what one writes, and every byte crossing cores costs a transfer, so each line
// is one flat record in `records`, written front to back: its text (a view into `text`), its
// meta members (views too), and its validated entry as the bytes the chain hashed, which the
// visiting thread reads back into storage of its own. Storage is reused from one round to the
// next.
struct LineBatch {
    // The fixed part of a record; the entry's chain message and its meta members follow.
    struct Head {
        std::string_view text;
        std::size_t size = 0;          // of the whole record, a multiple of 8
        std::size_t message_size = 0;  // head prefix and entry bytes
        std::size_t deltas = 0;        // the delta count (the entry bytes keep it modulo 256)
        std::uint32_t meta_count = 0;  // WrittenMeta members after the message
        std::uint32_t general = 0;     // index in `general` + 1; 0 for a line read the fast way
    };

    std::vector<char> text;
    std::string records;
    std::size_t count = 0;       // records held
    std::vector<Entry> general;  // lines read the general way, for their meta
    std::size_t general_count = 0;

    // Lines per batch at most, so that a file of short lines does not make a batch huge.
    static constexpr std::size_t kMaxLines = 2048;

    void clear() {
        records.clear();
        count = 0;
        general_count = 0;
    }
};

// Batches between the two threads. The reading thread calls empty() and send(), then close(); the
// visiting thread calls next() and give_back() until next() returns nullptr, or abandon() when it
// stops early. One lock per batch.
class BatchPipe {
  public:
    static constexpr std::size_t kBatches = 8;

    BatchPipe();

    // A batch to fill (cleared); nullptr once the visiting thread has abandoned the pipe.
    LineBatch* empty();
    // Hands on a batch from empty(), in order.
    void send(LineBatch* batch);
    // No more batches will be sent.
    void close();

    // The next batch sent, waiting for it; nullptr once the pipe is closed and drained.
    LineBatch* next();
    // Returns a batch from next() to be filled again.
    void give_back(LineBatch* batch);
    // Nothing more will be taken: empty() returns nullptr from now on.
    void abandon();

  private:
    // A ring of at most kBatches batches, in the order they were pushed.
    struct Ring {
        std::array<LineBatch*, kBatches> at{};
        std::size_t first = 0;
        std::size_t count = 0;
        void push(LineBatch* b) { at[(first + count++) % kBatches] = b; }
        LineBatch* pop() {
            LineBatch* b = at[first];
            first = (first + 1) % kBatches;
            --count;
            return b;
        }
    };

    std::mutex mutex_;
    std::condition_variable changed_;
    std::array<LineBatch, kBatches> pool_;
    Ring free_;  // guarded by mutex_
    Ring full_;  // guarded by mutex_
    bool closed_ = false;
    bool abandoned_ = false;
};

}  // namespace harlune
