// Loading the provenance file at start-up: tolerant, element by element.
#include <cerrno>
#include <cstdio>
#include <string>

#include "core/json/json_file.hpp"
#include "core/provenance/player_hex.hpp"
#include "core/provenance/provenance.hpp"
#include "core/util/os_error.hpp"
#include "core/util/time.hpp"

namespace harlune {

namespace {

std::uint64_t items_to_milli(std::uint64_t items) {
    return items > UINT64_MAX / 1000 ? UINT64_MAX : items * 1000;
}

// The (player, code) key of an element array: a player id text then an asset code that fits a u8.
std::optional<ProvKey> element_key(const JsonValue::Array& e) {
    if (e.size() < 2 || !e[0].is_string() || !e[1].is_u64() || e[1].as_u64() > 255) return std::nullopt;
    std::optional<u128> id = parse_player_id_hex(e[0].as_string());
    if (!id) return std::nullopt;
    return ProvKey{*id, static_cast<AssetCode>(e[1].as_u64())};
}

const JsonValue::Array* array_member(const JsonValue& root, std::string_view key) {
    const JsonValue* v = root.find(key);
    return v != nullptr && v->is_array() ? &v->as_array() : nullptr;
}

void load_taint(const JsonValue& root, Provenance& prov) {
    const JsonValue::Array* items = array_member(root, "taint");
    if (items == nullptr) return;
    for (const JsonValue& item : *items) {
        if (!item.is_array()) continue;
        const JsonValue::Array& e = item.as_array();
        std::optional<ProvKey> key = element_key(e);
        if (!key || e.size() < 3 || !e[2].is_u64()) continue;
        prov.taint[*key] = e[2].as_u64();  // a later element for the same key wins
    }
}

void load_recent(const JsonValue& root, Provenance& prov) {
    const JsonValue::Array* items = array_member(root, "recent");
    if (items == nullptr) return;
    for (const JsonValue& item : *items) {
        if (!item.is_array()) continue;
        const JsonValue::Array& e = item.as_array();
        std::optional<ProvKey> key = element_key(e);
        if (!key) continue;
        std::deque<DepositUse> queue;
        if (e.size() >= 3 && e[2].is_array()) {
            for (const JsonValue& pair : e[2].as_array()) {
                if (!pair.is_array()) continue;
                const JsonValue::Array& p = pair.as_array();
                if (p.size() < 2 || !p[0].is_u64() || !p[1].is_u64()) continue;
                queue.push_back(DepositUse{p[0].as_u64(), p[1].as_u64()});
            }
        }
        prov.usage[*key] = std::move(queue);  // a later element for the same key wins
    }
}

void load_log(const JsonValue& root, Provenance& prov) {
    const JsonValue::Array* items = array_member(root, "log");
    if (items == nullptr) return;
    for (const JsonValue& item : *items) {
        JsonResult<TaintRec> rec = taint_rec_from_json(item);
        if (rec) prov.log.push_back(std::move(rec).value());  // no limit while loading
    }
}

void load_request(const JsonValue& root, Provenance& prov) {
    const JsonValue* r = root.find("request");
    if (r == nullptr || !r->is_object()) return;
    const JsonValue* src = r->find("src");
    const JsonValue* n = r->find("n");
    const JsonValue* hash = r->find("hash");
    if (src == nullptr || n == nullptr || hash == nullptr || !src->is_string() || !n->is_u64() ||
        !hash->is_string())
        return;
    prov.request = ProvenanceRequest{src->as_string(), n->as_u64(), hash->as_string()};
}

// A file that exists but cannot be used is kept under another name rather than overwritten by the
// first save; the report names both.
std::optional<ProvenanceReport> set_aside(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return std::nullopt;
    std::filesystem::path aside = path;
    aside += ".bad-" + std::to_string(unix_now());
    const std::string what = "provenance file " + path.string() + " could not be read; ";
    if (!std::filesystem::is_regular_file(path, ec)) {
        return ProvenanceReport{"error", what + "it is not a regular file and was left in place"};
    }
    if (::rename(path.c_str(), aside.c_str()) != 0) {
        return ProvenanceReport{"error", what + "could not be set aside: " + os_error(errno).message};
    }
    return ProvenanceReport{"error", what + "set aside as " + aside.string()};
}

}  // namespace

Provenance load_provenance(const std::filesystem::path& path, std::uint64_t daily_cap_dia_items,
                           std::uint64_t daily_cap_nsc_items, std::optional<ProvenanceReport>* report) {
    Provenance prov;
    prov.path = path;
    prov.caps = {items_to_milli(daily_cap_dia_items), items_to_milli(daily_cap_nsc_items)};
    // No size limit: the file grows with the number of players and is the daemon's own.
    std::optional<JsonValue> root = read_json_file(path, kJsonFileNoLimit);
    if (!root || !root->is_object()) {
        // Nothing held: every admission in the journal is redone.
        prov.seq = 0;
        std::optional<ProvenanceReport> aside = set_aside(path);
        if (report != nullptr) *report = std::move(aside);
        return prov;
    }
    // "v" is not read.
    load_taint(*root, prov);
    load_recent(*root, prov);
    load_log(*root, prov);
    load_request(*root, prov);
    if (const JsonValue* seq = root->find("seq"); seq != nullptr && seq->is_u64()) prov.seq = seq->as_u64();
    return prov;
}

}  // namespace harlune
