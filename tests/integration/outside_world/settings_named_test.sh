#!/usr/bin/env bash
# The settings the set-up installs are all documented, and the documents say
# truly which ones it installs: every value of scripts/settings.reg is named
# (in backticks) in README.md or docs/; each value of the installed table of
# docs/outside-world.md ("The set-up's settings") is in settings.reg, and each
# value of its "not installed" table is not.
# Usage: settings_named_test.sh SOURCE_DIR
set -euo pipefail
src=${1:?usage: settings_named_test.sh SOURCE_DIR}
reg="$src/scripts/settings.reg"
doc="$src/docs/outside-world.md"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

mapfile -t installed < <(sed -n 's/^"\([A-Za-z0-9_]*\)"=.*/\1/p' "$reg")
[ "${#installed[@]}" -gt 0 ] || fail "no values read from $reg"
for value in "${installed[@]}"; do
  grep -qF "\`$value\`" "$src/README.md" "$src"/docs/*.md ||
    fail "$value, installed by scripts/settings.reg, is named nowhere in README.md or docs/"
done

# The two tables of the settings section: the installed values, then those
# that are read but not installed.
section=$(sed -n '/^## The set-up.s settings$/,/^## /p' "$doc")
[ -n "$section" ] || fail "docs/outside-world.md has no section \"The set-up's settings\""
installed_table=$(printf '%s\n' "$section" | sed '/not\*\* installed/,$d' | grep '^| `' || true)
absent_table=$(printf '%s\n' "$section" | sed -n '/not\*\* installed/,$p' | grep '^| `' || true)
[ -n "$installed_table" ] || fail "the installed table is empty"
[ -n "$absent_table" ] || fail "the not-installed table is empty"
is_installed() {
  local v
  for v in "${installed[@]}"; do [ "$v" = "$1" ] && return 0; done
  return 1
}
# Only the first column names settings; the others may quote other names.
for value in $(printf '%s\n' "$installed_table" | cut -d'|' -f2 | grep -oE '`[A-Za-z0-9_]+`' | tr -d '`'); do
  is_installed "$value" || fail "docs/outside-world.md lists $value as installed; scripts/settings.reg does not install it"
done
for value in $(printf '%s\n' "$absent_table" | cut -d'|' -f2 | grep -oE '`[A-Za-z0-9_]+`' | tr -d '`'); do
  is_installed "$value" && fail "docs/outside-world.md lists $value as not installed; scripts/settings.reg installs it"
done

if [ "$failures" -ne 0 ]; then
  echo "settings: $failures fault(s)"
  exit 1
fi
echo "settings: all ${#installed[@]} installed values are named; the tables agree with scripts/settings.reg"
