/*
 * Reads the configuration file, parses it, then applies the environment overrides and the prover's
 * "settle.env" entries on top, and runs the path clash check last on the merged result.
 * `read_file` reads until end of file and retries interrupted reads. `read_text_file` adds the
 * UTF-8 check, and `load_config` prefixes that check's message with the path. `env_text` discards
 * variables that are not UTF-8, and both `env_flag` and `env_list` build on it. `merge_settle_env`
 * finds "settle.env" beside the settlement file through `parent_text` and `join_path`.
 */
#include "core/config/load_config.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "core/config/config_paths.hpp"
#include "core/config/path_parts.hpp"
#include "core/util/os_error.hpp"
#include "core/util/unicode_text.hpp"

namespace harlune {

namespace {

// The whole file as bytes, or the system's error.
Result<std::string> read_file(const std::filesystem::path& path) {
    // O_CLOEXEC closes the descriptor in any program started through exec, so the config file
    // never stays open in a child.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return os_error(errno);
    std::string out;
    // The buffer is refilled in 64 KiB chunks and `out` grows by each read's count, so a file of
    // any size comes back whole.
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            // A read that a signal interrupts is retried instead of being reported as a failure.
            if (errno == EINTR) continue;
            // errno is saved first because `close` may overwrite it before `os_error` sees it.
            const int err = errno;
            ::close(fd);
            return os_error(err);
        }
        // A zero-byte read is end of file, which is the loop's only normal exit.
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

// The whole file as UTF-8 text.
Result<std::string> read_text_file(const std::filesystem::path& path) {
    auto bytes = read_file(path);
    if (!bytes) return bytes;
    // Only the offset of the first byte that breaks the encoding is reported, never the bytes
    // themselves.
    if (auto bad = text::first_invalid_utf8(*bytes))
        return Error("stream did not contain valid UTF-8 at byte offset " + std::to_string(*bad));
    return bytes;
}

// The variable's value when it is set and valid UTF-8.
std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    std::string s(v);
    // A value that is not UTF-8 counts as unset, so `env_flag` gives false and `env_list` gives
    // nothing for it.
    if (!text::is_valid_utf8(s)) return std::nullopt;
    return s;
}

// Only ASCII A–Z are folded, and `lower` must already be lowercase. For example, "TrUe" matches
// "true", but "TRUE " fails on length.
bool equals_ascii_lowercase(std::string_view s, std::string_view lower) {
    if (s.size() != lower.size()) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

// Applies one "settle.env" line; blank, comment and "="-less lines change nothing. A key written after
// "export" and blanks is read without them.
void apply_settle_env_line(std::string_view line, std::map<std::string, std::string>& env) {
    // Trimming comes first, so a line of blanks followed by "#" is still a comment.
    line = text::trim_unicode(line);
    if (line.empty() || line.front() == '#') return;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return;
    std::string_view key = text::trim_unicode(line.substr(0, eq));
    // A file written for a shell ("export PATH=...") means the variable, not one named "export PATH".
    if (key.size() > 6 && key.substr(0, 6) == "export" && (key[6] == ' ' || key[6] == '\t'))
        key = text::trim_unicode(key.substr(6));
    std::string_view value = text::trim_unicode(line.substr(eq + 1));
    while (!value.empty() && value.front() == '"') value.remove_prefix(1);
    while (!value.empty() && value.back() == '"') value.remove_suffix(1);
    // A later line for the same key overwrites an earlier one and any value the TOML table gave.
    env[std::string(key)] = std::string(value);
}

}  // namespace

Result<Config> load_config(const std::filesystem::path& path) {
    struct stat st {};
    Result<Config> loaded = Error();
    // Any stat failure, not only a missing file, falls back to the defaults of an empty document.
    if (::stat(path.c_str(), &st) != 0) {
        loaded = config_from_toml("");
    } else {
        auto text = read_text_file(path);
        if (!text) {
            Error e = std::move(text).error();
            e.message = "configuration " + path.string() + ": " + e.message;
            return e;
        }
        loaded = config_from_toml(*text);
    }
    // A TOML error returns here unchanged, before any environment variable is read.
    if (!loaded) return loaded;
    apply_env_overrides(*loaded);
    merge_settle_env(*loaded);
    // The clash check sees the configuration only after both overrides have been applied.
    if (auto clash = colliding_paths(*loaded)) return *std::move(clash);
    return loaded;
}

bool env_flag(const char* name) {
    const auto v = env_text(name);
    return v && (*v == "1" || equals_ascii_lowercase(*v, "true"));
}

std::optional<std::vector<std::string>> env_list(const char* name) {
    const auto v = env_text(name);
    if (!v) return std::nullopt;
    std::vector<std::string> out;
    std::size_t pos = 0;
    for (;;) {
        // For "a, ,b," the pieces are "a", "", "b" and "", giving ["a", "b"]. An empty value takes
        // one pass with an empty piece and gives the empty list.
        std::size_t comma = v->find(',', pos);
        if (comma == std::string::npos) comma = v->size();
        const std::string_view piece = text::trim_unicode(std::string_view(*v).substr(pos, comma - pos));
        if (!piece.empty()) out.emplace_back(piece);
        if (comma == v->size()) break;
        pos = comma + 1;
    }
    return out;
}

void apply_env_overrides(Config& config) {
    // A flag that is set but false leaves the file's value alone, so these variables can only turn
    // features on.
    if (env_flag("HARLUNE_SETTLE")) config.settle.enabled = true;
    // An empty HARLUNE_PROVER_DIR is ignored, so setting it to "" cannot clear the configured
    // directory.
    if (auto dir = env_text("HARLUNE_PROVER_DIR"); dir && !dir->empty()) config.settle.working_dir = *dir;
    if (env_flag("HARLUNE_P2P")) config.p2p.enabled = true;
    // Unlike the flags, a set but empty list variable replaces the configured list with an empty
    // one.
    if (auto list = env_list("HARLUNE_P2P_ALLOWLIST")) config.p2p.allowlist = std::move(*list);
    if (auto list = env_list("HARLUNE_P2P_BOOTSTRAP")) config.p2p.bootstrap = std::move(*list);
}

void merge_settle_env(Config& config) {
    if (!config.settlement_path) return;
    const std::string& settlement = config.settlement_path->native();
    // `try_emplace` leaves a RESULT_PATH that the TOML table already set untouched.
    config.settle.env.try_emplace("RESULT_PATH", text::utf8_lossy(settlement));

    // A bare file name has parent "" and `join_path` then gives "settle.env" relative to the
    // working directory. A path of "/" has no parent and skips the file.
    const auto dir = parent_text(settlement);
    if (!dir) return;
    auto text = read_text_file(join_path(*dir, "settle.env"));
    if (!text) return;
    std::string_view rest = *text;
    for (;;) {
        // The last line is applied even without a trailing "\n", because `substr` with npos takes
        // the rest of the text.
        const std::size_t nl = rest.find('\n');
        apply_settle_env_line(rest.substr(0, nl), config.settle.env);
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
}

}  // namespace harlune
