#include "core/journal/chain_head.hpp"

#include <cstring>

#include "core/journal/entry_bytes.hpp"

namespace harlune {

void put_head_prefix(char* at, const Hash32& prev) {
    static_assert(kHeadPrefixSize == kHeadDomain.size() + sizeof(Hash32));
    std::memcpy(at, kHeadDomain.data(), kHeadDomain.size());
    std::memcpy(at + kHeadDomain.size(), prev.data(), prev.size());
}

Hash32 chain_head_of_message(std::string_view prefix_and_entry_bytes) {
    return sha256(prefix_and_entry_bytes);
}

Hash32 chain_head(const Hash32& prev, const LedgerEntry& entry) {
    // One buffer per thread: replay hashes a million entries and should not allocate for each.
    // The hash is taken over it in one call, which is measurably faster than in three pieces.
    thread_local std::string buf;
    buf.resize(kHeadPrefixSize);
    put_head_prefix(buf.data(), prev);
    append_entry_bytes(buf, entry);
    const Hash32 head = chain_head_of_message(buf);
    // An entry with huge texts must not pin its buffer for the life of the thread.
    if (buf.capacity() > 64 * 1024) std::string().swap(buf);
    return head;
}

}  // namespace harlune
