#pragma once
// Writes one compact JSON object member by member into a caller's buffer, in the order the caller names
// the members: for records whose key order is fixed (journal lines, the health report, announcements) or
// already sorted by the caller (free objects). Every writer of JSON text in the daemon goes through this
// or `append_json`. The object is opened on construction and closed by `close()`; a member value that is
// itself an object or array is written by the caller after `key()`.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json_value.hpp"
#include "core/json/json_write.hpp"
#include "core/util/int128.hpp"

namespace harlune {

class JsonObjectWriter {
  public:
    explicit JsonObjectWriter(std::string& out) : out_(out) { out_.push_back('{'); }

    // `"key":`, with the comma that separates it from the member before.
    void key(std::string_view k) {
        if (!first_) out_.push_back(',');
        first_ = false;
        append_json_key(out_, k);
    }
    void u64(std::string_view k, std::uint64_t v) {
        key(k);
        append_json_u64(out_, v);
    }
    void boolean(std::string_view k, bool v) {
        key(k);
        out_.append(v ? "true" : "false");
    }
    void string(std::string_view k, std::string_view v) {
        key(k);
        append_json_string(out_, v);
    }
    void dbl(std::string_view k, double v) {
        key(k);
        append_json_double(out_, v);
    }
    void value(std::string_view k, const JsonValue& v) {
        key(k);
        append_json(out_, v);
    }

    // Absent values are written as null.
    void opt_u64(std::string_view k, const std::optional<std::uint64_t>& v) {
        key(k);
        if (v) {
            append_json_u64(out_, *v);
        } else {
            out_.append("null");
        }
    }
    void opt_u128(std::string_view k, const std::optional<u128>& v) {
        key(k);
        if (v) {
            append_u128_decimal(out_, *v);
        } else {
            out_.append("null");
        }
    }
    void opt_bool(std::string_view k, const std::optional<bool>& v) {
        key(k);
        out_.append(!v ? "null" : *v ? "true" : "false");
    }
    void opt_string(std::string_view k, const std::optional<std::string>& v) {
        key(k);
        if (v) {
            append_json_string(out_, *v);
        } else {
            out_.append("null");
        }
    }

    // Absent values leave the member out.
    void string_if(std::string_view k, const std::optional<std::string>& v) {
        if (v) string(k, *v);
    }

    void close() { out_.push_back('}'); }

  private:
    std::string& out_;
    bool first_ = true;
};

}  // namespace harlune
