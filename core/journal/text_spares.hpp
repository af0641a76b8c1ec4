#pragma once
// Storage kept between entries read one after another into the same LedgerEntry. An entry's texts
// (delta assets, give, want) live on the heap once longer than a few bytes; when the next entry has
// fewer deltas or no give, its strings would be freed and the one after would allocate them again.
// Replay reads a million entries of changing shapes, so the strings are kept here instead. Pure.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ledger/ledger_entry.hpp"

namespace harlune {

class TextSpares {
  public:
    // `deltas` with `n` elements: texts of the deltas dropped are kept, new deltas get kept
    // ones (their values are to be set by the caller).
    void resize_deltas(std::vector<LedgerDelta>& deltas, std::size_t n) {
        for (std::size_t i = n; i < deltas.size(); ++i) keep(std::move(deltas[i].asset));
        const std::size_t old = deltas.size();
        deltas.resize(n);
        for (std::size_t i = old; i < n; ++i) deltas[i].asset = take();
    }

    // `text` into `out`, reusing a kept string when `out` is empty.
    void set(std::optional<std::string>& out, std::string_view text) {
        if (!out) out.emplace(take());
        out->assign(text);
    }

    // `out` emptied, its string kept.
    void clear(std::optional<std::string>& out) {
        if (!out) return;
        keep(std::move(*out));
        out.reset();
    }

  private:
    // Enough for any ordinary entry; an entry with hundreds of deltas frees the rest.
    static constexpr std::size_t kMost = 16;

    void keep(std::string&& s) {
        if (texts_.size() < kMost && s.capacity() > std::string().capacity()) texts_.push_back(std::move(s));
    }
    std::string take() {
        if (texts_.empty()) return {};
        std::string s = std::move(texts_.back());
        texts_.pop_back();
        return s;
    }

    std::vector<std::string> texts_;
};

}  // namespace harlune
