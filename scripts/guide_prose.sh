#!/usr/bin/env bash
# The operator guide says each thing once: a run of eight words that appears twice in its prose
# (code blocks and tables aside) is a slip of editing, such as a sentence pasted twice or half of
# one left behind. Prints the repeated runs and exits 1 when there is one.
set -euo pipefail
guide=${1:?usage: guide_prose.sh GUIDE.md}
[ -r "$guide" ] || { echo "cannot read $guide"; exit 1; }
awk -v N=8 '
  /^```/ { code = !code; next }
  code || /^\|/ { next }
  # A paragraph or list item is read as one text: a blank line, a heading or a new item ends it.
  /^[[:space:]]*$/ || /^#/ || /^[[:space:]]*([-*]|[0-9]+\.)[[:space:]]/ { flush() }
  /^[[:space:]]*$/ || /^#/ { next }
  { text = text " " $0 }
  END { flush(); if (bad) exit 1 }
  function flush(   n, w, i, j, s) {
    n = split(tolower(text), w, /[[:space:]]+/)
    for (i = 1; i + N - 1 <= n; ++i) {
      if (w[i] == "") continue
      s = w[i]
      for (j = 1; j < N; ++j) s = s " " w[i + j]
      if (s in seen) { if (bad++ < 10) print "said twice: \"" s "\"" }
      seen[s] = 1
    }
    text = ""
  }
' "$guide"
