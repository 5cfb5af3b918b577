#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, when missing.
#   tools/install-deps.sh [--tool | --clang]
#     --tool:  only what building the tool needs (`make run`): a compiler,
#              CMake and RapidJSON's headers. Without libavcodec's headers
#              that build has no image support; `make test` and `make build`
#              install them and configure the build again.
#     --clang: also clang and its sanitizer and libFuzzer runtimes, for CI
#              and fuzzing.
set -euo pipefail
tool=(cmake g++ make pkg-config rapidjson-dev)
pkgs=("${tool[@]}" libgtest-dev xxd man-db groff-base doxygen python3 python3-jsonschema
      libavcodec-dev libavutil-dev libswscale-dev libavformat-dev)
case "${1:-}" in
  --tool) pkgs=("${tool[@]}") ;;
  --clang) pkgs+=(clang libclang-rt-dev) ;;
esac
exec "$(dirname "$0")/install-packages.sh" "${pkgs[@]}"
