# Sourced by the test scripts: runs ctest in the current build folder with the
# given arguments and, when it fails, repeats what failed at the end of the
# output, where a short view of a long log shows it. For every failed entry of
# Testing/Temporary/LastTest.log it shows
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
  local status=0
  # The tests start the programs of the Debian packages setup.sh installed:
  # /usr/bin comes first, so that a version manager's python3 (a shell-script
  # shim that costs half a second of CPU at every start) is not the one the
  # tests' peers start.
  PATH=/usr/sbin:/usr/bin:/sbin:/bin:$PATH ctest "$@" || status=$?
  if [ "$status" -ne 0 ] && [ -f Testing/Temporary/LastTest.log ]; then
    echo
    echo "What failed:"
    report_failures Testing/Temporary/LastTest.log || true
  fi
  return "$status"
}

# The "What failed:" lines of a ctest log (LastTest.log), as described above.
report_failures() {
  LC_ALL=C awk -v pattern="$report_pattern" -v before="$report_before" -v context="$report_context" \
    -v blockLines="$report_block" -v lastLines="$report_tail" -v limit="$report_limit" -v logFile="$1" '
    # The first pass counts the failed entries, to share the limit among them.
    FNR == NR { if ($0 == "Test Failed.") ++failed; next }
    FNR == 1 {
      share = failed > 0 ? int(limit / failed) : limit
      if (share < 20) share = 20
    }
    inside && $0 == "<end of output>" { inside = 0; next }
    inside { out[++n] = $0; next }
    match($0, /^[0-9]+\/[0-9]+ Test: /) { name = substr($0, RLENGTH + 1); next }
    $0 == "Output:" { starting = 1; next }
    starting { starting = 0; inside = 1; n = 0; next }  # the dashes under "Output:"
    $0 == "Test Failed." { Report() }
    END { if (printed >= limit) print "[... more in " logFile "]" }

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
      if (entryPrinted >= share) print "[... the rest of this entry: " logFile "]"
      n = 0
    }
  ' "$1" "$1"
}
