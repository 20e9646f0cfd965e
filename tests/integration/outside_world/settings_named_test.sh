#!/usr/bin/env bash
# The settings the agent reads are all documented, and the documents say
# truly which ones the set-up installs: every value of scripts/settings.reg is
# named (in backticks) in README.md or docs/; each value of the installed table
# of docs/outside-world.md ("The set-up's settings") is in settings.reg, and
# each value of the tables after it ("not installed") is not. The sources of
# the agent and its libraries are scanned for every value they read or write
# under the settings key (HKLM\SOFTWARE\Kova\VyxPulseAgentPackage) and the
# maker's key (HKLM\SOFTWARE\Kova): each one is named in the section's tables,
# and each value the tables name is one the code reads.
# Usage: settings_named_test.sh SOURCE_DIR
set -euo pipefail
src=${1:?usage: settings_named_test.sh SOURCE_DIR}
reg="$src/scripts/settings.reg"
doc="$src/docs/outside-world.md"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

mapfile -t installed < <(sed -n 's/^"\([A-Za-z0-9_]*\)"=.*/\1/p' "$reg")
[ "${#installed[@]}" -gt 0 ] || fail "no values read from $reg"
# Lookups go through sets, not a process per value.
declare -A named
for value in $(grep -ohE '`[A-Za-z0-9_-]+`' "$src/README.md" "$src"/docs/*.md | tr -d '`'); do named[$value]=1; done
for value in "${installed[@]}"; do
  [ -n "${named[$value]:-}" ] || fail "$value, installed by scripts/settings.reg, is named nowhere in README.md or docs/"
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
for value in $(printf '%s\n' "$installed_table" | cut -d'|' -f2 | grep -oE '`[A-Za-z0-9_-]+`' | tr -d '`'); do
  is_installed "$value" || fail "docs/outside-world.md lists $value as installed; scripts/settings.reg does not install it"
done
for value in $(printf '%s\n' "$absent_table" | cut -d'|' -f2 | grep -oE '`[A-Za-z0-9_-]+`' | tr -d '`'); do
  is_installed "$value" && fail "docs/outside-world.md lists $value as not installed; scripts/settings.reg installs it"
done

# The values the code reads. A call names its value as a literal (L"Name"),
# as a constant (kName = L"Name", or an array of them), or through a wrapper
# whose own callers or table carry the names (listed below). A read this test
# cannot place fails, so a new way of reading a setting is seen here.
cd "$src"
sources=$(find service netpull scoutline -name '*.cpp' -o -name '*.h' | grep -v '^service/host/registry_helpers\.' | sort)
# Each source flattened once to one line (so that a constant's array over
# several lines reads whole), under the same relative path.
# A few processes in all, not a few per file: the test runs beside the whole
# suite on a loaded machine.
flat_dir=$(mktemp -d)
trap 'rm -rf "$flat_dir"' EXIT
# shellcheck disable=SC2086
(cd "$flat_dir" && printf '%s\n' $sources | sed 's|/[^/]*$||' | sort -u | xargs mkdir -p)
# shellcheck disable=SC2086
awk -v dir="$flat_dir" 'FNR == 1 { if (out != "") close(out); out = dir "/" FILENAME }
                        { printf "%s ", $0 > out }' $sources
# Every constant's definition, "kName = L"..."" or "kNames[] = {...}", in
# source order: the first one of a name is the one a read means.
# shellcheck disable=SC2086
definitions=$(cd "$flat_dir" && grep -ohP '\bk\w+(\[\])?\s*=\s*(\{[^}]*\}|L"[^"]*")' $sources || true)
flat() { cat "$flat_dir/$1"; }
# "file<TAB>match" for each match of a pattern in the flattened files given.
matches() {
  local pattern=$1
  shift
  [ "$#" -gt 0 ] || return 0
  (cd "$flat_dir" && grep -oHZP "$pattern" "$@" | tr '\0' '\t') || true
}
# The literal or constant a settings read names, per file: "file<TAB>argument".
reads() {
  # shellcheck disable=SC2086
  matches '\b(Get|Set)PackageRegValue\(\s*\K[^,()]+' $sources
  # shellcheck disable=SC2086
  matches 'ReadHklm(String|Dword)\((RegKeyKovaSoftware, (L"VyxPulseAgentPackage"|package|L"")|L"SOFTWARE\\\\Kova", L""|L"SOFTWARE\\\\", L"Kova"), \K[^,()]+' $sources
  # The libraries open the key themselves.
  # shellcheck disable=SC2046
  matches '\.Query(Raw)?\(\s*\K[^,()]+' $(grep -lE 'Kova\\\\VyxPulseAgentPackage"|kCallerTokenSettingsKey' $sources)
}
# Wrappers that pass their parameter on: file, parameter, and the pattern that
# finds the names in that file (its callers' literal or constant arguments,
# or its table).
indirect() {
  case "$1 $2" in
    "service/records/device_settings.cpp valueName") echo '\bSetting\(\K(L"[^"]*"|k\w+)' ;;
    "service/workers/recovery.cpp gate") echo '\bSkipped\(\K(L"[^"]*"|k\w+)' ;;
    "service/content/server_mode.cpp hostSetting" | "service/content/server_mode.cpp tokenSetting") echo '\bk\w+Setting\b' ;;
    "service/host/platform_probes.cpp value") echo '\bkExcludedSeriesValues\b' ;;
    "scoutline/components/caller_token.cpp name") echo '\bReadSetting\(\K(L"[^"]*"|k\w+)' ;;
    *) return 1 ;;
  esac
}
# The value names of a literal or a constant (defined in any source).
resolve() {
  local arg=$1 def
  arg=${arg## }
  arg=${arg%% }
  case "$arg" in
    L\"*\") arg=${arg#L\"}; echo "${arg%\"}"; return 0 ;;
    k*)
      def=$(grep -m 1 -oP "^$arg(\[\])?\s*=\s*\K.*" <<< "$definitions")
      [ -n "$def" ] || return 1
      grep -oP 'L"\K[^"]*' <<< "$def"
      return 0 ;;
  esac
  return 1
}
read_names=$(
  reads | while IFS=$'\t' read -r file arg; do
    arg=${arg## }
    arg=${arg%% }
    if resolve "$arg"; then continue; fi
    if pattern=$(indirect "$file" "$arg"); then
      for token in $(flat "$file" | grep -oP "$pattern" | tr -d ' ' | sort -u); do
        resolve "$token" || echo "UNPLACED $file: $token"
      done
      continue
    fi
    echo "UNPLACED $file: $arg"
  done | sort -u
)
while read -r line; do
  [ -n "$line" ] || continue
  case "$line" in
    UNPLACED*) fail "a settings read the test cannot place (${line#UNPLACED }): name its wrapper in this test" ;;
  esac
done <<< "$read_names"
read_names=$(grep -v '^UNPLACED' <<< "$read_names" || true)
documented=$(printf '%s\n' "$section" | grep '^| `' | cut -d'|' -f2 | grep -oE '`[A-Za-z0-9_-]+`' | tr -d '`' | sort -u)
declare -A is_documented is_read
for value in $documented; do is_documented[$value]=1; done
for value in $read_names; do is_read[$value]=1; done
for value in $read_names; do
  [ -n "${is_documented[$value]:-}" ] ||
    fail "$value is read or written by the agent but not named in docs/outside-world.md \"The set-up's settings\""
done
for value in $documented; do
  [ -n "${is_read[$value]:-}" ] ||
    fail "docs/outside-world.md \"The set-up's settings\" names $value, which the agent does not read"
done

if [ "$failures" -ne 0 ]; then
  echo "settings: $failures fault(s)"
  exit 1
fi
echo "settings: all ${#installed[@]} installed values are named; the tables agree with scripts/settings.reg; the $(wc -l <<< "$read_names") values the code reads are named"
