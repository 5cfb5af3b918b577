#!/usr/bin/env bash
# The manual page renders without a warning from man or groff, and names
# every option the tool reads.
#   man_test.sh PAGE
set -euo pipefail
page=$1
err=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
[ -z "$err" ] || { echo "man --warnings:"; echo "$err"; exit 1; }
err=$(groff -ww -z -man "$page" 2>&1)
[ -z "$err" ] || { echo "groff -ww:"; echo "$err"; exit 1; }
text=$(MANWIDTH=80 man -l "$page" 2>/dev/null)
for opt in --verbosity= --help --version --man "EXIT STATUS" "DAMAGED FILES"; do
  grep -qF -- "$opt" <<<"$text" || { echo "the page does not mention $opt"; exit 1; }
done
echo "manual page renders cleanly"
