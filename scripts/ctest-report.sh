# Sourced by the test scripts: runs ctest in the current build folder with the
# given arguments (--output-on-failure among them) and, when it fails, repeats
# what failed at the end of the output, where a short view of a long log shows
# it. The repeat is read from this run's own output, kept in a file of its own
# while it runs: Testing/Temporary/LastTest.log is rewritten by any other ctest
# call in the build folder, even one a test makes. For every failed entry it
# shows
#   - each line that matches $report_pattern, with the $report_before lines
#     before it and what follows it: a failure's message (the values and the
#     history or log streamed with it) up to the next blank line once
#     $report_context lines are shown, the next match or the next test marker
#     ("[  FAILED  ]", "[ RUN      ]"...). A block longer than $report_block
#     lines keeps its first and last lines and says how many it left out;
#   - the last $report_tail lines the entry printed (all a time-out shows),
#     where the blocks above did not show them already;
# at most $report_limit lines in all, shared among the failed entries.
# Returns ctest's status.
report_before=${report_before:-3}
report_block=${report_block:-40}
report_tail=${report_tail:-12}

run_ctest_and_report() {
  local status=0 output
  output=$(mktemp "${TMPDIR:-/tmp}/vyx-ctest-output.XXXXXX")
  # The tests start the programs of the Debian packages setup.sh installed:
  # /usr/bin comes first, so that a version manager's python3 (a shell-script
  # shim that costs half a second of CPU at every start) is not the one the
  # tests' peers start.
  (
    set -o pipefail
    PATH=/usr/sbin:/usr/bin:/sbin:/bin:$PATH ctest "$@" | tee "$output"
  ) || status=$?
  if [ "$status" -ne 0 ]; then
    echo
    echo "What failed:"
    report_failures "$output" || true
  fi
  rm -f "$output"
  return "$status"
}

# The "What failed:" lines of a ctest run's output, as described above.
# ctest's own lines there: "Start K: name" as entry K starts; as one ends,
# "N/M Test #K: name ....   Passed  0.1 sec" (or "***Failed", "***Timeout",
# "Subprocess aborted***Exception: ...", "***Skipped"...), followed by its
# output when it failed; at the end "P% tests passed, F tests failed out of M".
# An entry that runs ctest itself prints such lines as well: only the next
# number in turn of this run's M entries, the start of an entry not started
# yet, or the summary of M entries is ctest's own.
report_failures() {
  LC_ALL=C awk -v pattern="$report_pattern" -v before="$report_before" -v context="$report_context" \
    -v blockLines="$report_block" -v lastLines="$report_tail" -v limit="$report_limit" '
    FNR == 1 { ended = 0; total = 0; split("", started) }
    # The first pass counts the failed entries, to share the limit among them.
    FNR == NR { if (Own($0) == "failed") ++failed; next }
    FNR == 1 {
      share = failed > 0 ? int(limit / failed) : limit
      if (share < 20) share = 20
    }
    {
      kind = Own($0)
      if (kind == "") {
        if (inside) out[++n] = $0
        next
      }
      if (inside) Finish()
      if (kind == "failed") {
        name = $0
        sub(/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: /, "", name)
        sub(/ \.+[^.]*(\*\*\*|Passed).*$/, "", name)
        inside = 1
        n = 0
      }
    }
    END {
      if (inside) Finish()
      if (printed >= limit) print "[... more in ctest\047s output above]"
    }

    # What ctest line `line` is: "failed" or "ended" (the end of an entry),
    # "other" (a start, the summary), or "" (the output of an entry).
    function Own(line,    figures, parts) {
      if (match(line, /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: /)) {
        figures = substr(line, 1, index(line, " Test") - 1)
        gsub(/ /, "", figures)
        split(figures, parts, "/")
        if (parts[1] + 0 != ended + 1 || (total > 0 && parts[2] + 0 != total)) return ""
        ended = parts[1] + 0
        total = parts[2] + 0
        if (line ~ /\.\.\.[^.]*\*\*\*/ && line !~ /\*\*\*(Skipped|Not Run \(Disabled\))/) return "failed"
        return "ended"
      }
      if (match(line, /^ *Start +[0-9]+: /)) {
        figures = substr(line, 1, RLENGTH - 2)
        sub(/^ *Start +/, "", figures)
        if (figures in started) return ""
        started[figures] = 1
        return "other"
      }
      if (total > 0 && line ~ /^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+$/) {
        figures = line
        sub(/^.* out of /, "", figures)
        if (figures + 0 == total) return "other"
      }
      return ""
    }
    # The output of an entry ends with the blank lines ctest adds after it.
    function Finish() {
      while (n > 0 && out[n] == "") --n
      Report()
      inside = 0
    }
    function Marker(line) { return line ~ /^\[ *(RUN|OK|FAILED|PASSED|SKIPPED|DISABLED|=+|-+) *\] / }
    # Prints a line while the entry and the whole report have room for it.
    function Show(line) {
      if (printed >= limit || entryPrinted >= share) return
      print line
      ++printed
      ++entryPrinted
    }
    # Lines from..to of the entry, the middle of a long run left out.
    function ShowRange(from, to,    i, keep) {
      if (to - from + 1 > blockLines) {
        keep = int(blockLines / 3)
        for (i = from; i < from + keep; ++i) Show(out[i])
        Show("[... " (to - from + 1 - blockLines + keep) " lines left out ...]")
        from = to - (blockLines - keep) + 1
      }
      for (i = from; i <= to; ++i) Show(out[i])
    }
    function Report(    i, from, to, shown) {
      if (printed >= limit) return
      entryPrinted = 0
      Show("--- " name)
      shown = 0
      for (i = 1; i <= n; ++i) {
        if (out[i] !~ pattern) continue
        from = i - before > shown + 1 ? i - before : shown + 1
        if (from > shown + 1) Show("[...]")
        for (to = i + 1; to <= n; ++to) {
          if (out[to] ~ pattern || Marker(out[to])) break
          if (out[to] == "" && to - i > context) break
        }
        ShowRange(from, to - 1)
        shown = to - 1
        i = to - 1
      }
      from = n - lastLines + 1 > shown + 1 ? n - lastLines + 1 : shown + 1
      if (from <= n) {
        Show(shown > 0 ? "[... what it printed last:]" : "[what it printed last:]")
        ShowRange(from, n)
      }
      if (entryPrinted >= share) print "[... the rest of this entry: in ctest\047s output above]"
      n = 0
    }
  ' "$1" "$1"
}
