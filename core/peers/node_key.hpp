#pragma once
// The node's persistent identity: its Ed25519 secret key, kept as exactly 32 raw bytes in one file.

#include <filesystem>

#include "core/p2p/endpoint_id.hpp"
#include "core/util/error.hpp"

namespace harlune {

// Reads the key file. A missing file is created (parent directories too) with owner-only access and a
// fresh random key; the file and the directories that name it are synced before the key is used. Any other
// length than 32 bytes is "bad key file"; any other read error is returned as is and no new key is made, so
// an unreadable file never silently changes the node's identity.
Result<p2p::SecretKey> load_or_create_node_key(const std::filesystem::path& path);

}  // namespace harlune
