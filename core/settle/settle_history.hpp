#pragma once
// The settlement history file, "settle-history.jsonl" in data_dir: one compact JSON object per prover
// run, keys in ascending byte order, each line ended by "\n".

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace harlune {

inline constexpr const char* kSettleHistoryFile = "settle-history.jsonl";

struct SettleHistoryRecord {
    std::optional<std::uint64_t> entries;  // ProverResult.entries; none without a result
    std::optional<std::string> error;      // the run's error text; none after a successful run
    std::uint64_t ms = 0;                  // duration of the run
    bool ok = false;
    std::string reason;                        // the trigger text
    std::optional<std::string> root;           // ProverResult.root
    std::optional<std::uint64_t> settled_seq;  // ProverResult.settled_seq; none without a result
    std::uint64_t through = 0;                 // the seq the run was asked to settle through
    std::uint64_t ts = 0;                      // Unix seconds when the record was built
    std::optional<std::string> tx;             // ProverResult.tx
};

// The record's line without its "\n": absent values as null. Pure.
std::string settle_history_line(const SettleHistoryRecord& record);

// Appends the line and "\n" to data_dir/"settle-history.jsonl", creating the file when missing. Errors
// are dropped: the history is a convenience, the outcome already sits in the SettleStatus. No sync.
void append_settle_history(const std::filesystem::path& data_dir, const SettleHistoryRecord& record);

}  // namespace harlune
