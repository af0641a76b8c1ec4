#include "core/engine/handle_outbox_lines.hpp"

namespace harlune {

boost::asio::awaitable<void> handle_outbox_lines(const AppHandle& state, OutboxLines lines,
                                                 const std::filesystem::path& results_path,
                                                 const std::vector<std::string>& allowed, const char* label) {
    // Seam: the request handler (read each body as an intent, filter its type, carry it out, answer it).
    (void)state;
    (void)lines;
    (void)results_path;
    (void)allowed;
    (void)label;
    co_return;
}

}  // namespace harlune
