/*
 * Chains fact hashes: the next root is SHA-256 over the current root followed by the fact hash.
 */
#include "core/ledger/fact_root.hpp"

namespace harlune {

Hash32 fold_fact_root(const Hash32& root, const Hash32& fact_hash) {
    return Sha256().update(root).update(fact_hash).finish();
}

}  // namespace harlune
