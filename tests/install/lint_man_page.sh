#!/bin/sh
# The manual page renders without a warning: mandoc -Tlint and groff -ww, each
# when installed; exit 77 (skipped) when neither is.
#   lint_man_page.sh path/to/kelmot.1
page=$1
ran=0
status=0
if command -v mandoc >/dev/null 2>&1; then
  ran=1
  mandoc -Tlint -Wwarning "$page" || status=1
fi
if command -v groff >/dev/null 2>&1; then
  ran=1
  out=$(groff -ww -z -man "$page" 2>&1) || status=1
  if [ -n "$out" ]; then
    printf '%s\n' "$out"
    status=1
  fi
fi
if [ "$ran" = 0 ]; then
  echo "neither mandoc nor groff is installed"
  exit 77
fi
exit $status
