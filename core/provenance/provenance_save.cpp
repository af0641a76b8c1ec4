// The provenance file: its text and its replacement on disk.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "core/json/json_object_writer.hpp"
#include "core/json/json_write.hpp"
#include "core/provenance/player_hex.hpp"
#include "core/provenance/provenance.hpp"
#include "core/util/files.hpp"
#include "core/util/os_error.hpp"

namespace harlune {

namespace {

// Writes the shared `"<player hex>",<code>,` prefix of a recent or taint element, ending with a
// comma so the caller appends the third member.
void append_key_code(std::string& out, const ProvKey& key) {
    out.push_back('"');
    out += player_id_hex32(key.player);
    out += "\",";
    append_json_u64(out, key.asset);
    out.push_back(',');
}

// 0 on success, else the errno of the first failing step.
int write_synced(const std::filesystem::path& path, std::string_view text) {
    // O_TRUNC overwrites any temporary file left behind by an earlier failed save.
    int fd = open_regular_file(path, O_WRONLY | O_CREAT | O_TRUNC);
    if (fd < 0) return errno;
    int err = 0;
    std::size_t done = 0;
    while (err == 0 && done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            // EINTR retries the same write without advancing; any other error ends the loop with
            // that errno.
            if (errno != EINTR) err = errno;
            continue;
        }
        done += static_cast<std::size_t>(n);
    }
    // Synced before the rename, so that a crash cannot leave an empty file in place of the old one.
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    // A close failure is reported only when no earlier step failed, so the first errno is the one
    // returned.
    if (::close(fd) != 0 && err == 0) err = errno;
    return err;
}

std::string path_text(const std::filesystem::path& p) {
    return p.string();
}

}  // namespace

// Builds the text by hand, with JsonObjectWriter only for the keys, so the output order stays
// fixed and in the order load_provenance expects.
std::string provenance_json(const Provenance& prov) {
    // Keys in ascending byte order: log, recent, request, seq, taint, v.
    std::string out;
    JsonObjectWriter file(out);
    file.key("log");
    out.push_back('[');
    bool first = true;
    for (const TaintRec& rec : prov.log) {
        if (!first) out.push_back(',');
        first = false;
        append_json(out, taint_rec_to_json(rec));
    }
    out.push_back(']');
    file.key("recent");
    out.push_back('[');
    first = true;
    for (const auto& [key, queue] : prov.usage) {
        // Empty queues are left out, as zero taint amounts are below; both would otherwise load
        // back as keys that hold nothing.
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
    out.push_back(']');
    // `request` and `seq` are written only when present, so an absent value stays absent after a
    // reload.
    if (prov.request) {
        file.key("request");
        JsonObjectWriter request(out);
        // Nested keys also ascend: hash, n, src.
        request.string("hash", prov.request->hash);
        request.u64("n", prov.request->n);
        request.string("src", prov.request->src);
        request.close();
    }
    if (prov.seq) file.u64("seq", *prov.seq);
    file.key("taint");
    out.push_back('[');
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
    out.push_back(']');
    // The version is always 1 and is not read back on load.
    file.u64("v", 1);
    file.close();
    return out;
}

std::optional<ProvenanceSaveError> save_provenance(const Provenance& prov) {
    // Without a path nothing is written and the call counts as a success.
    if (!prov.path) return std::nullopt;
    std::filesystem::path tmp = *prov.path;
    // "prov.json" becomes "prov.json.tmp", in the same directory, so the rename replaces the old
    // file in one step.
    tmp.replace_extension(".json.tmp");
    if (int err = write_synced(tmp, provenance_json(prov)); err != 0) {
        return ProvenanceSaveError{os_error(err).message, false};
    }
    if (::rename(tmp.c_str(), prov.path->c_str()) != 0)
        return ProvenanceSaveError{os_error(errno).message, false};
    // The rename survives a crash only once the directory is synced.
    if (auto synced = sync_directory(prov.path->parent_path()); !synced) {
        // The flag is true only here, where the new file has already replaced the old one but the
        // directory sync failed.
        return ProvenanceSaveError{synced.error().message, true};
    }
    return std::nullopt;
}

std::optional<ProvenanceReport> save_unsaved(Provenance& prov) {
    if (!prov.unsaved) return std::nullopt;
    const std::string where = prov.path ? path_text(*prov.path) : std::string();
    if (std::optional<ProvenanceSaveError> failed = save_provenance(prov)) {
        // `unsaved` stays true, so the next call retries; only the first failure in a run is
        // reported.
        if (prov.save_failing) return std::nullopt;  // already reported in this run of failures
        prov.save_failing = true;
        return ProvenanceReport{"error", "provenance save to " + where + " failed: " + failed->text +
                                             "; the change is kept in memory and the save retried"};
    }
    prov.unsaved = false;
    // A success after failures clears the flag and reports the recovery once.
    if (!prov.save_failing) return std::nullopt;
    prov.save_failing = false;
    return ProvenanceReport{"info", "provenance saved to " + where + " again after failed saves"};
}

}  // namespace harlune
