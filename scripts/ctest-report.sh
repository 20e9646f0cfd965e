# Sourced by the test scripts: runs ctest in the current build folder with the
# given arguments and, when it fails, repeats what failed at the end of the
# output, where a short view of a long log shows it. Lines that match the
# pattern $report_pattern are repeated with $report_context lines after each,
# $report_limit lines at most. Returns ctest's status.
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
    grep -a -E -A"$report_context" "$report_pattern" Testing/Temporary/LastTest.log |
      grep -a -v '^\[[0-9-]* [0-9:.]*\] \[' | head -n "$report_limit" || true
  fi
  return "$status"
}
