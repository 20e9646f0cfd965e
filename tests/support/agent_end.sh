# Sourced by the shell tests that start the agent, as console_agent.h serves
# the C++ ones: an agent that ended before the test ended it is told with its
# exit status or signal and the last lines of its output and of its log.

# agent_end_report PID OUTPUT LOG: tells how the agent PID ended (its status
# when it is this shell's child, which it reaps) and its last lines. Call it
# only once the agent has ended.
agent_end_report() {
  local status how
  if wait "$1" 2> /dev/null; then status=0; else status=$?; fi
  if [ "$status" = 127 ]; then
    how="its status is not this shell's to read"
  elif [ "$status" -gt 128 ]; then
    how="signal SIG$(kill -l $((status - 128))) ($((status - 128)))"
  else
    how="exit status $status"
  fi
  printf '\n==== The agent (pid %s) ended before the test ended it: %s\n' "$1" "$how"
  printf -- '---- The last lines of its output (%s):\n' "$2"
  agent_last_lines "$2" 40
  printf -- '---- The last lines of its log (%s):\n' "$3"
  agent_last_lines "$3" 20
  printf '==== End of the agent'"'"'s lines\n'
}

# agent_last_lines FILE COUNT: the last COUNT lines of FILE, or everything from
# a sanitizer's report on when it starts before them (it ended the program).
agent_last_lines() {
  local total report from
  [ -r "$1" ] || return 0
  total=$(wc -l < "$1")
  from=$((total > $2 ? total - $2 + 1 : 1))
  report=$(grep -nE -m1 'AddressSanitizer|runtime error:|LeakSanitizer|ThreadSanitizer' "$1" | cut -d: -f1)
  if [ -n "$report" ] && [ "$report" -lt "$from" ]; then from=$report; fi
  tail -n +"$from" "$1"
}
