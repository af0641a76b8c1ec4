#!/usr/bin/env bash
# Installs what is missing, builds the daemon and starts it on the sample configuration.
# Stop it with Ctrl-C. Its files go to ./data (see sidecar.toml).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/build.sh build -DHARLUNE_TESTS=OFF -DHARLUNE_BENCH=OFF
exec ./build/harlune-sidecar sidecar.toml
