/*
 * Turns Announce and Signed records into compact JSON and back, and signs and checks
 * announcements. signed_announcement writes the announce text, signs those exact bytes, and nests
 * the text as the `a` string of a Signed. accept_announcement reverses this. It verifies the
 * signature over the `a` bytes as they arrived, not over a re-serialised Announce, so the sender's
 * key order or spacing cannot break a valid signature.
 */
#include "core/peers/announce.hpp"

#include <sodium.h>

#include <array>

#include "core/json/json_object_writer.hpp"
#include "core/json/json_struct.hpp"
#include "core/util/hex.hpp"

namespace harlune {

namespace {

// The order here fixes the indexes the field lambda in announce_from_json switches on: 0 is
// endpoint_id and 4 is world.
constexpr FieldSpec kAnnounceFields[] = {
    {"endpoint_id", Presence::Required}, {"seq", Presence::Required},   {"settled_seq", Presence::Required},
    {"ts", Presence::Required},          {"world", Presence::Required},
};
// The trailing 5 must equal the number of entries in kAnnounceFields.
constexpr StructShape kAnnounceShape{"struct Announce", "struct Announce with 5 elements", kAnnounceFields,
                                     5};

constexpr FieldSpec kSignedFields[] = {
    {"a", Presence::Required},
    {"sig", Presence::Required},
};
constexpr StructShape kSignedShape{"struct Signed", "struct Signed with 2 elements", kSignedFields, 2};

constexpr std::size_t kSigBytes = crypto_sign_BYTES;  // 64

// Exactly 2 * kSigBytes hex digits of either case.
std::optional<std::array<std::uint8_t, kSigBytes>> decode_sig(std::string_view text) {
    std::array<std::uint8_t, kSigBytes> out{};
    if (!hex_decode(text, out.data(), out.size())) return std::nullopt;
    return out;
}

}  // namespace

void announce_to_json(const Announce& announce, std::string& out) {
    JsonObjectWriter w(out);
    w.string("endpoint_id", announce.endpoint_id);
    w.u64("seq", announce.seq);
    w.u64("settled_seq", announce.settled_seq);
    w.u64("ts", announce.ts);
    w.string("world", announce.world);
    w.close();
}

void signed_to_json(const Signed& signed_msg, std::string& out) {
    JsonObjectWriter w(out);
    w.string("a", signed_msg.a);
    w.string("sig", signed_msg.sig);
    w.close();
}

JsonResult<Announce> announce_from_json(std::string_view text) {
    JsonReader r(text);
    Announce announce;
    // read_struct calls this once per field with that field's index; the default branch serves
    // index 4.
    auto field = [&announce](JsonReader& rd, std::size_t i) {
        switch (i) {
            case 0:
                return rd.read_string(announce.endpoint_id);
            case 1:
                return rd.read_u64(announce.seq);
            case 2:
                return rd.read_u64(announce.settled_seq);
            case 3:
                return rd.read_u64(announce.ts);
            default:
                return rd.read_string(announce.world);
        }
    };
    // finish refuses anything but white space after the value; either failure returns the error
    // the reader stored.
    if (!read_struct(r, kAnnounceShape, field) || !r.finish()) return r.take_error();
    return announce;
}

JsonResult<Signed> signed_from_json(std::string_view bytes) {
    JsonReader r(bytes);
    Signed signed_msg;
    auto field = [&signed_msg](JsonReader& rd, std::size_t i) {
        // Index 0 is "a"; any other index reads "sig".
        return i == 0 ? rd.read_string(signed_msg.a) : rd.read_string(signed_msg.sig);
    };
    if (!read_struct(r, kSignedShape, field) || !r.finish()) return r.take_error();
    return signed_msg;
}

std::string signed_announcement(const p2p::SecretKey& key, const Announce& announce) {
    Signed msg;
    announce_to_json(announce, msg.a);

    std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> pk{};
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sk{};
    // libsodium expands the 32-byte seed into its 64-byte signing key; pk is a by-product and is
    // not used.
    crypto_sign_seed_keypair(pk.data(), sk.data(), key.bytes().data());
    std::array<std::uint8_t, kSigBytes> sig{};
    crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(msg.a.data()),
                         msg.a.size(), sk.data());
    sodium_memzero(sk.data(), sk.size());

    // Lower-case hex, so a well-formed signature is 128 digits.
    msg.sig = hex_lower(sig);
    std::string out;
    signed_to_json(msg, out);
    return out;
}

std::optional<Announce> accept_announcement(std::string_view content, std::string_view world_id) {
    auto msg = signed_from_json(content);
    if (!msg) return std::nullopt;
    auto announce = announce_from_json(msg->a);
    if (!announce) return std::nullopt;
    // The id must parse before verification, since its bytes are the verifying key.
    auto id = p2p::parse_endpoint_id(announce->endpoint_id);
    if (!id) return std::nullopt;
    auto sig = decode_sig(msg->sig);
    if (!sig) return std::nullopt;
    // libsodium's verification is the strict one: it refuses non-reduced s and small-order R or keys.
    if (crypto_sign_verify_detached(sig->data(), reinterpret_cast<const unsigned char*>(msg->a.data()),
                                    msg->a.size(), id->bytes().data()) != 0) {
        return std::nullopt;
    }
    // The world is compared only after the signature holds, so a correctly signed announcement
    // from another world is still refused.
    if (announce->world != world_id) return std::nullopt;
    return std::move(*announce);
}

}  // namespace harlune
