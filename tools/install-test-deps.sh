#!/usr/bin/env bash
# Installs what the browser test of the --html pages needs, when missing
# (Debian): Chromium, its driver and Selenium, and Node.js for the check of
# the page's script; and ffmpeg, whose ffprobe reads the movies the write-back
# tests edit. `make test` runs it after tools/install-deps.sh.
set -euo pipefail
pkgs=(chromium chromium-driver python3-selenium nodejs ffmpeg)
need=()
for pkg in "${pkgs[@]}"; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
done
[ ${#need[@]} -eq 0 ] && exit 0
echo "installing: ${need[*]}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need[@]}"
