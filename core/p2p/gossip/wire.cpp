/*
 * Encodes and decodes the length-prefixed gossip frames, and reassembles them from a stream's byte
 * chunks. encode_frame writes a two-byte placeholder, appends the kind and fields, then patches in
 * the body length; it aborts on anything outside the limits. decode_frame_body reads one body
 * through a bounds-checked Cursor and reports the first violation as a FrameError. FrameReader
 * buffers pushed bytes and returns one frame per next() call; after its first error it stays
 * failed.
 */
#include "core/p2p/gossip/wire.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace harlune::gossip {
namespace {

// Bounds-checked cursor over one frame body.
class Cursor {
  public:
    explicit Cursor(std::span<const std::uint8_t> b) : b_(b) {}
    // The test compares the space left with the request, so it cannot overflow, and pos_ never
    // passes b_.size(). A failed take copies nothing and leaves the cursor where it was.
    bool take(std::span<std::uint8_t> dst) {
        if (b_.size() - pos_ < dst.size()) return false;
        std::memcpy(dst.data(), b_.data() + pos_, dst.size());
        pos_ += dst.size();
        return true;
    }
    bool u8(std::uint8_t& v) { return take(std::span<std::uint8_t>(&v, 1)); }
    // Returns everything not yet read and marks it as consumed, so at_end() is true afterwards.
    std::span<const std::uint8_t> rest() {
        auto r = b_.subspan(pos_);
        pos_ = b_.size();
        return r;
    }
    bool at_end() const { return pos_ == b_.size(); }
    std::size_t left() const { return b_.size() - pos_; }

  private:
    std::span<const std::uint8_t> b_;
    std::size_t pos_ = 0;
};

void check(bool ok) {
    // A frame built by this node outside the limits is a bug in the core.
    if (!ok) std::abort();
}

// The count and each length fit in one byte: the count is at most kMaxAddrs (4), and addr_is_valid
// caps a text at kMaxAddrBytes (64).
void put_addrs(const std::vector<Addr>& addrs, Bytes& out) {
    check(addrs.size() <= kMaxAddrs);
    out.push_back(static_cast<std::uint8_t>(addrs.size()));
    for (const Addr& a : addrs) {
        check(addr_is_valid(a));
        out.push_back(static_cast<std::uint8_t>(a.size()));
        out.insert(out.end(), a.begin(), a.end());
    }
}

// Appends to `addrs`. On an error the vector may already hold the addresses read so far, and the
// caller drops them together with the frame.
std::optional<FrameError> get_addrs(Cursor& c, std::vector<Addr>& addrs) {
    std::uint8_t n = 0;
    if (!c.u8(n)) return FrameError::truncated;
    if (n > kMaxAddrs) return FrameError::bad_addr;
    for (std::uint8_t i = 0; i < n; ++i) {
        std::uint8_t len = 0;
        if (!c.u8(len)) return FrameError::truncated;
        // The length is checked before the string is allocated, so a length byte of up to 255
        // cannot read past the body, and the take below always succeeds.
        if (c.left() < len) return FrameError::truncated;
        Addr a(len, '\0');
        c.take(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(a.data()), len));
        if (!addr_is_valid(a)) return FrameError::bad_addr;
        addrs.push_back(std::move(a));
    }
    return std::nullopt;
}

}  // namespace

std::string_view frame_error_text(FrameError e) {
    switch (e) {
        case FrameError::bad_length:
            return "gossip frame length out of range";
        case FrameError::unknown_kind:
            return "unknown gossip frame kind";
        case FrameError::truncated:
            return "truncated gossip frame";
        case FrameError::trailing_bytes:
            return "trailing bytes in gossip frame";
        case FrameError::bad_addr:
            return "bad address in gossip frame";
        case FrameError::too_many_hints:
            return "too many peers in gossip frame";
    }
    return "malformed gossip frame";
}

// Accepts only 1 to 64 printable ASCII bytes with no space, the rule the wire format sets for an
// addr text.
bool addr_is_valid(std::string_view addr) {
    if (addr.empty() || addr.size() > kMaxAddrBytes) return false;
    return std::all_of(addr.begin(), addr.end(), [](char ch) {
        auto u = static_cast<unsigned char>(ch);
        return u >= 0x21 && u <= 0x7e;
    });
}

void encode_frame(const Frame& frame, Bytes& out) {
    const std::size_t start = out.size();
    // Placeholder for the length prefix, filled in once the size of the body is known.
    out.push_back(0);
    out.push_back(0);
    std::visit(
        [&out](const auto& f) {
            using T = std::decay_t<decltype(f)>;
            if constexpr (std::is_same_v<T, JoinFrame>) {
                out.push_back(static_cast<std::uint8_t>(FrameKind::join));
                out.insert(out.end(), f.topic.begin(), f.topic.end());
                put_addrs(f.addrs, out);
            } else if constexpr (std::is_same_v<T, LeaveFrame>) {
                out.push_back(static_cast<std::uint8_t>(FrameKind::leave));
                out.insert(out.end(), f.topic.begin(), f.topic.end());
            } else if constexpr (std::is_same_v<T, NeighboursFrame>) {
                check(f.peers.size() <= kMaxHints);
                out.push_back(static_cast<std::uint8_t>(FrameKind::neighbours));
                out.insert(out.end(), f.topic.begin(), f.topic.end());
                out.push_back(static_cast<std::uint8_t>(f.peers.size()));
                for (const PeerHint& h : f.peers) {
                    out.insert(out.end(), h.id.begin(), h.id.end());
                    put_addrs(h.addrs, out);
                }
            } else {
                check(f.payload.size() <= kMaxMessageBytes);
                out.push_back(static_cast<std::uint8_t>(FrameKind::message));
                out.insert(out.end(), f.topic.begin(), f.topic.end());
                out.insert(out.end(), f.origin.begin(), f.origin.end());
                out.insert(out.end(), f.nonce.begin(), f.nonce.end());
                out.push_back(f.hops);
                out.insert(out.end(), f.payload.begin(), f.payload.end());
            }
        },
        frame);
    // A LEAVE body is kind plus topic, 33 bytes, so its prefix becomes 0x21 0x00. The largest
    // body, kMaxFrameBody = 4178 (0x1052), becomes 0x52 0x10. The upper bound keeps body >> 8
    // within one byte.
    const std::size_t body = out.size() - start - kFrameHeaderBytes;
    check(body >= 1 && body <= kMaxFrameBody);
    out[start] = static_cast<std::uint8_t>(body & 0xff);
    out[start + 1] = static_cast<std::uint8_t>(body >> 8);
}

Bytes encode_frame(const Frame& frame) {
    Bytes out;
    encode_frame(frame, out);
    return out;
}

DecodeResult decode_frame_body(std::span<const std::uint8_t> body) {
    // The body is not empty past this point, so the unchecked read of the kind byte below always
    // succeeds.
    if (body.empty() || body.size() > kMaxFrameBody) return FrameError::bad_length;
    Cursor c(body);
    std::uint8_t kind = 0;
    c.u8(kind);
    TopicId topic{};
    switch (static_cast<FrameKind>(kind)) {
        case FrameKind::join: {
            JoinFrame f;
            if (!c.take(f.topic)) return FrameError::truncated;
            if (auto e = get_addrs(c, f.addrs)) return *e;
            if (!c.at_end()) return FrameError::trailing_bytes;
            return Frame{std::move(f)};
        }
        case FrameKind::leave: {
            if (!c.take(topic)) return FrameError::truncated;
            if (!c.at_end()) return FrameError::trailing_bytes;
            return Frame{LeaveFrame{topic}};
        }
        case FrameKind::neighbours: {
            NeighboursFrame f;
            std::uint8_t n = 0;
            if (!c.take(f.topic) || !c.u8(n)) return FrameError::truncated;
            // Counts above kMaxHints are refused before any hint is read, which bounds a frame at
            // 8 hints of up to 4 addresses each.
            if (n > kMaxHints) return FrameError::too_many_hints;
            for (std::uint8_t i = 0; i < n; ++i) {
                PeerHint h;
                if (!c.take(h.id)) return FrameError::truncated;
                if (auto e = get_addrs(c, h.addrs)) return *e;
                f.peers.push_back(std::move(h));
            }
            if (!c.at_end()) return FrameError::trailing_bytes;
            return Frame{std::move(f)};
        }
        case FrameKind::message: {
            MessageFrame f;
            if (!c.take(f.topic) || !c.take(f.origin) || !c.take(f.nonce) || !c.u8(f.hops)) {
                return FrameError::truncated;
            }
            // The payload is whatever follows hops, possibly nothing, so a MESSAGE can never have
            // trailing bytes.
            auto rest = c.rest();
            // Cannot exceed kMaxMessageBytes: the body length is already bounded by kMaxFrameBody.
            f.payload.assign(rest.begin(), rest.end());
            return Frame{std::move(f)};
        }
    }
    return FrameError::unknown_kind;
}

void FrameReader::push(std::span<const std::uint8_t> bytes) {
    // Once the reader has failed, incoming bytes are thrown away and next() keeps returning the
    // stored error.
    if (failed_) return;
    // The bytes that next() has already consumed are dropped before the new chunk is appended, so
    // the buffer holds only unread data plus that chunk.
    if (pos_ > 0) {
        buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(pos_));
        pos_ = 0;
    }
    buf_.insert(buf_.end(), bytes.begin(), bytes.end());
}

std::optional<DecodeResult> FrameReader::next() {
    if (failed_) return DecodeResult{*failed_};
    const std::size_t avail = buf_.size() - pos_;
    if (avail < kFrameHeaderBytes) return std::nullopt;
    const std::size_t len = buf_[pos_] | (static_cast<std::size_t>(buf_[pos_ + 1]) << 8);
    // The length is checked before waiting for the body, so a bad prefix fails at once instead of
    // buffering up to 65535 bytes.
    if (len == 0 || len > kMaxFrameBody) {
        failed_ = FrameError::bad_length;
        buf_.clear();
        pos_ = 0;
        return DecodeResult{*failed_};
    }
    // An incomplete body leaves pos_ unchanged, so the same header is read again after the next
    // push.
    if (avail < kFrameHeaderBytes + len) return std::nullopt;
    auto body = std::span<const std::uint8_t>(buf_).subspan(pos_ + kFrameHeaderBytes, len);
    DecodeResult r = decode_frame_body(body);
    pos_ += kFrameHeaderBytes + len;
    // A malformed body spends the reader: the buffer is freed, and every later call returns this
    // error.
    if (const FrameError* e = std::get_if<FrameError>(&r)) {
        failed_ = *e;
        buf_.clear();
        pos_ = 0;
    } else if (pos_ == buf_.size()) {
        buf_.clear();
        pos_ = 0;
    }
    return r;
}

}  // namespace harlune::gossip
