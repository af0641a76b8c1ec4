#pragma once
// The last line of each outbox whose answer was written, by its "n" and "hash" (answered_path),
// {"outbox":{"hash":H,"n":N},"web outbox":{"hash":H,"n":N}} (an outbox with no such line left out).
//
// A results file holds answers by number only, so it cannot tell which chain it answered. This file can:
// at start-up an outbox that still holds the line named here is the chain the answers were written for
// (and was answered through that line even when its results file was rotated since); one that does not
// is another chain. The file is a hint written after the answers, without a sync: after a crash it may
// name an earlier line (or be missing), which only makes the check fall back to the results file.

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "core/outbox/held_lines.hpp"

namespace harlune {

struct AnsweredLines {
    std::optional<LineId> game;
    std::optional<LineId> web;

    bool operator==(const AnsweredLines&) const = default;
};

// The compact file text. Pure.
std::string answered_lines_json(const AnsweredLines& lines);

// The lines the file at `path` names; an outbox whose member is missing or malformed (not an object with
// an unsigned "n" and a "hash" of 64 lower-case hex digits) has none. Never fails: a missing, unreadable
// or malformed file (or one over 4 KiB) names nothing.
AnsweredLines read_answered_lines(const std::filesystem::path& path);

// Writes the file to its sibling "answered.json.tmp" and renames it over `path`; no sync. Returns the
// first error.
std::error_code write_answered_lines(const std::filesystem::path& path, const AnsweredLines& lines);

}  // namespace harlune
