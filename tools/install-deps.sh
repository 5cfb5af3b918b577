#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, when missing.
#   tools/install-deps.sh [--clang]   (--clang: also clang and its sanitizer
#                                      and libFuzzer runtimes, for CI and fuzzing)
set -euo pipefail
pkgs=(cmake g++ make libgtest-dev xxd pkg-config man-db groff-base doxygen python3 rapidjson-dev python3-jsonschema
      libavcodec-dev libavutil-dev libswscale-dev)
[ "${1:-}" = "--clang" ] && pkgs+=(clang libclang-rt-dev)
exec "$(dirname "$0")/install-packages.sh" "${pkgs[@]}"
