#!/usr/bin/env bash
# Installs what the browser test of the --html pages needs, when missing
# (Debian): Chromium, its driver and Selenium, and Node.js for the check of
# the page's script; and ffmpeg, whose ffprobe reads the movies the write-back
# tests edit; and jq, which the README's examples of the JSON form use.
# `make test` runs it after tools/install-deps.sh.
set -euo pipefail
pkgs=(chromium chromium-driver python3-selenium nodejs ffmpeg jq)
exec "$(dirname "$0")/install-packages.sh" "${pkgs[@]}"
