#!/usr/bin/env bash
# Fails when any C++ source of the project differs from what clang-format (.clang-format) makes of it.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z --cached --others --exclude-standard -- 'core/*' 'daemon/*' 'tests/*' 'bench/*' 'fuzz/*' |
  grep -zE '\.(cpp|hpp|h|cc)$' |
  xargs -0 -r clang-format --dry-run --Werror
