// The provenance file: its text and its replacement on disk.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/json/json_write.hpp"
#include "core/provenance/player_hex.hpp"
#include "core/provenance/provenance.hpp"
#include "core/util/files.hpp"

namespace harlune {

namespace {

void append_key_code(std::string& out, const ProvKey& key) {
    out.push_back('"');
    out += player_id_hex32(key.player);
    out += "\",";
    append_json_u64(out, key.asset);
    out.push_back(',');
}

bool write_synced(const std::filesystem::path& path, std::string_view text) {
    int fd = open_regular_file(path, O_WRONLY | O_CREAT | O_TRUNC);
    if (fd < 0) return false;
    bool ok = true;
    std::size_t done = 0;
    while (ok && done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno != EINTR) ok = false;
            continue;
        }
        done += static_cast<std::size_t>(n);
    }
    // Synced before the rename, so that a crash cannot leave an empty file in place of the old one.
    if (ok && ::fsync(fd) != 0) ok = false;
    if (::close(fd) != 0) ok = false;
    return ok;
}

}  // namespace

std::string provenance_json(const Provenance& prov) {
    // Keys in ascending byte order: log, recent, taint, v.
    std::string out = "{\"log\":[";
    bool first = true;
    for (const TaintRec& rec : prov.log) {
        if (!first) out.push_back(',');
        first = false;
        append_json(out, taint_rec_to_json(rec));
    }
    out += "],\"recent\":[";
    first = true;
    for (const auto& [key, queue] : prov.usage) {
        if (queue.empty()) continue;
        if (!first) out.push_back(',');
        first = false;
        out.push_back('[');
        append_key_code(out, key);
        out.push_back('[');
        for (std::size_t i = 0; i < queue.size(); ++i) {
            if (i != 0) out.push_back(',');
            out.push_back('[');
            append_json_u64(out, queue[i].ts);
            out.push_back(',');
            append_json_u64(out, queue[i].milli);
            out.push_back(']');
        }
        out += "]]";
    }
    out += "],\"taint\":[";
    first = true;
    for (const auto& [key, milli] : prov.taint) {
        if (milli == 0) continue;
        if (!first) out.push_back(',');
        first = false;
        out.push_back('[');
        append_key_code(out, key);
        append_json_u64(out, milli);
        out.push_back(']');
    }
    out += "],\"v\":1}";
    return out;
}

void save_provenance(const Provenance& prov) {
    if (!prov.path) return;
    std::filesystem::path tmp = *prov.path;
    tmp.replace_extension(".json.tmp");
    if (!write_synced(tmp, provenance_json(prov))) return;
    std::error_code ec;
    std::filesystem::rename(tmp, *prov.path, ec);  // a failure leaves the previous file in place
}

}  // namespace harlune
