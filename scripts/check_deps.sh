#!/usr/bin/env bash
# Every outside program a test runs must be installed by scripts/deps.txt (a package listed there,
# one they depend on, or one Debian always has). Reads the tests' shell scripts, the shell lines of
# the CMakeLists' add_test and the command lines in the C++ tests; fails naming each program and
# the package it comes from here. Run by scripts/test.sh before building.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"

# The packages deps.txt installs: its own, the essential and required ones, and all they depend on
# (alternatives and virtual packages included).
installs() {
  { sed -e 's/#.*//' -e 's/[[:space:]]//g' scripts/deps.txt | grep -v '^$' | sed 's/^/ROOT\t/'
    dpkg-query -W -f='${Package}\t${Essential}\t${Priority}\t${Provides}\t${Depends}, ${Pre-Depends}\n' 2>/dev/null
  } | awk -F'\t' '
    $1 == "ROOT" { todo[++n] = $2; next }
    {
      pkg = $1
      if ($2 == "yes" || $3 == "required") todo[++n] = pkg
      deps[pkg] = $5
      np = split($4, prov, ",")
      for (i = 1; i <= np; i++) { p = prov[i]; sub(/\(.*/, "", p); gsub(/ /, "", p); if (p != "") provider[p] = provider[p] " " pkg }
    }
    END {
      while (n > 0) {
        pkg = todo[n--]; sub(/:.*/, "", pkg)
        if (pkg == "" || (pkg in seen)) continue
        seen[pkg] = 1
        print pkg
        m = split(provider[pkg], ps, " ")
        for (i = 1; i <= m; i++) todo[++n] = ps[i]
        k = split(deps[pkg], ds, /[,|]/)
        for (i = 1; i <= k; i++) { d = ds[i]; sub(/\(.*/, "", d); gsub(/ /, "", d); if (d != "") todo[++n] = d }
      }
    }'
}

# The first word of each command in shell text on stdin (after timeout/exec/env/if/!...), one a line;
# text in single quotes (awk programs, script lines) and arithmetic (one level of parentheses deep)
# are passed over.
commands_of_shell() {
  sed -e 's/^[[:space:]]*#.*//' -e 's/[[:space:]]#.*//' -e "s/'[^']*'//g" -e 's/\$((\([^()]\|([^()]*)\)*))//g' \
    -e 's/\$[{<][^}>]*[}>]//g' |
    grep -v -E '^[[:space:]]*[^[:space:]()]+\)[[:space:]]*$' |
    tr ';&|({}`' '\n\n\n\n\n\n\n' |
    awk '{
      i = 1
      while (i <= NF) {
        w = $i
        if (w ~ /^[A-Za-z_][A-Za-z0-9_]*=/ || w ~ /^(if|then|else|elif|do|while|until|!|exec|command|env|nohup|time)$/) { i++; continue }
        if (w == "timeout") { i++; while (i <= NF && $i ~ /^(-|[0-9])/) i++; continue }
        break
      }
      if (i <= NF && $i ~ /^[A-Za-z][A-Za-z0-9_.+-]*$/) print $i
    }'
}

# "file<TAB>program" for every program the tests run.
programs() {
  local f g funcs
  for f in $(git ls-files '*/tests/*.sh' '*/tests/**/*.sh'); do
    # Functions of the script and of the scripts beside it that it names, or that it sources by a
    # path from its own folder (sourced helpers).
    funcs=$(grep -o -E '^[[:space:]]*[A-Za-z_][A-Za-z0-9_]*\(\)' "$f" | tr -d ' \t()' || true)
    for g in "$(dirname "$f")"/*.sh $(grep -o -E '^[[:space:]]*(\.|source) "\$\(dirname "(\$0|\$\{BASH_SOURCE\[0\]\})"\)/[^"]+\.sh"' "$f" |
        sed -E "s|.*\)/([^\"]+)\"\$|$(dirname "$f")/\\1|"); do
      [ -f "$g" ] || continue
      [ "$g" != "$f" ] && grep -q -F "$(basename "$g")" "$f" || continue
      funcs=$(printf '%s\n%s' "$funcs" "$(grep -o -E '^[[:space:]]*[A-Za-z_][A-Za-z0-9_]*\(\)' "$g" | tr -d ' \t()' || true)")
    done
    commands_of_shell <"$f" | grep -v -x -F -e "${funcs:-:}" | sed "s|^|$f\t|" || true
  done
  for f in $(git ls-files 'CMakeLists.txt' '*/CMakeLists.txt'); do
    grep -o -E 'sh -c "([^"\\]|\\.)*"' "$f" | sed -e 's/^sh -c "//' -e 's/"$//' -e 's/\\"/"/g' -e 's/\\\\/\\/g' |
      commands_of_shell | sed "s|^|$f\t|" || true
  done
  # Command lines in C++ tests: a literal starting with a program and an option or a quoted path,
  # or an argument vector's first element. Words there that no package provides are taken for
  # text, not programs ("?" before the name).
  git ls-files -z '*/tests/*.cpp' '*/tests/*.h' '*/tests/**/*.cpp' '*/tests/**/*.h' |
    xargs -0 grep -o -H -P '(^|[({=+] *)"(timeout [0-9]+ )?\K[A-Za-z][A-Za-z0-9_.+-]*(?= +-[A-Za-z]| +'"'"'|", *"-)' |
    sed 's/:/\t?/' || true
}

# "program<TAB>package" for each program given that an installed package puts in the system's
# folders (the package empty when none does).
packages_of() {
  local prog dir path
  declare -A where=()
  for prog in "$@"; do
    for dir in /usr/bin /bin /usr/sbin /sbin; do
      [ -e "$dir/$prog" ] && where[$prog]="${where[$prog]:-} $dir/$prog $(readlink -f "$dir/$prog")"
    done
  done
  local owners=""
  # shellcheck disable=SC2086
  [ ${#where[@]} -gt 0 ] && owners=$(dpkg-query -S ${where[*]} 2>/dev/null || true)
  for prog in "$@"; do
    local pkg=""
    for path in ${where[$prog]:-}; do
      pkg=$(awk -v p="$path" '/^diversion by / { next } { f = $0; sub(/^[^:]*: /, "", f); if (f == p) { sub(/:.*/, ""); print; exit } }' <<<"$owners")
      [ -n "$pkg" ] && break
    done
    printf '%s\t%s\n' "$prog" "$pkg"
  done
}

shell_words=" $(compgen -b | tr '\n' ' ') $(compgen -k | tr '\n' ' ') "
installed=$(installs)
declare -A first_file=()
declare -A loose=()
while IFS=$'\t' read -r file prog; do
  if [ "${prog#\?}" != "$prog" ]; then
    prog=${prog#\?}
    [ -z "${first_file[$prog]:-}" ] && loose[$prog]=1
  else
    unset "loose[$prog]"
  fi
  case "$shell_words" in *" $prog "*) continue ;; esac
  [ -z "${first_file[$prog]:-}" ] && first_file[$prog]=$file
done < <(programs | sort -u)
status=0
while IFS=$'\t' read -r prog pkg; do
  file=${first_file[$prog]}
  if [ -z "$pkg" ]; then
    [ -n "${loose[$prog]:-}" ] && continue
    echo "check_deps: $file runs '$prog', which no installed Debian package provides: add its package to scripts/deps.txt" >&2
    status=1
  elif ! grep -q -x -F "$pkg" <<<"$installed"; then
    echo "check_deps: $file runs '$prog' from package $pkg, which scripts/deps.txt does not install: add $pkg" >&2
    status=1
  fi
done < <(packages_of "${!first_file[@]}")
[ $status -eq 0 ] && echo "check_deps: every program the tests run comes from scripts/deps.txt"
exit $status
