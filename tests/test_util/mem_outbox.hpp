#pragma once
// An outbox file in memory for tests and fuzzing: it can refuse to open or to be read, and can hand out
// its bytes in short reads.

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "core/outbox/outbox_file.hpp"

namespace harlune::test {

struct MemOutbox final : OutboxFiles {
    std::string bytes;
    bool missing = false;             // open fails
    bool read_fails = false;          // every read fails
    std::size_t max_read = SIZE_MAX;  // no read returns more than this
    std::uint64_t inode = 1;          // another value: another file put at the path
    // Runs after a read that reached the end of the file, before the reader sees its bytes: the writer
    // changing the file in the middle of a call.
    std::function<void(std::string&)> after_read_to_end;

    std::unique_ptr<OutboxFile> open(const std::filesystem::path&) override {
        if (missing) return nullptr;
        return std::make_unique<Handle>(*this);
    }

  private:
    struct Handle final : OutboxFile {
        explicit Handle(MemOutbox& f) : file(f) {}
        std::optional<std::uint64_t> size() override { return file.bytes.size(); }
        std::optional<std::size_t> read_at(std::uint64_t offset, char* dst, std::size_t len) override {
            if (file.read_fails) return std::nullopt;
            if (offset >= file.bytes.size()) return 0;
            std::size_t n =
                std::min({len, file.max_read, file.bytes.size() - static_cast<std::size_t>(offset)});
            std::memcpy(dst, file.bytes.data() + offset, n);
            if (offset + n == file.bytes.size() && file.after_read_to_end) file.after_read_to_end(file.bytes);
            return n;
        }
        std::optional<OutboxFileId> id() override { return OutboxFileId{1, file.inode}; }
        MemOutbox& file;
    };
};

}  // namespace harlune::test
