#include "core/journal/chain_head.hpp"

#include "core/journal/entry_bytes.hpp"

namespace harlune {

Hash32 chain_head(const Hash32& prev, const LedgerEntry& entry) {
    // One buffer per thread: replay hashes a million entries and should not allocate for each.
    thread_local std::string buf;
    buf.clear();
    buf.append(kHeadDomain);
    buf.append(reinterpret_cast<const char*>(prev.data()), prev.size());
    append_entry_bytes(buf, entry);
    const Hash32 head = sha256(buf);
    // An entry with huge texts must not pin its buffer for the life of the thread.
    if (buf.capacity() > 64 * 1024) std::string().swap(buf);
    return head;
}

}  // namespace harlune
