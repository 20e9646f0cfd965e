#!/usr/bin/env bash
# The demo's control-centre app against a scripted agent (scripted_agent.py):
# its lines and its exit status for a run that succeeds, an item that fails,
# an item silent for 24 s, items still outdated after the update, and a check
# that never ends.
# Runs in the sandbox: the app talks to 127.0.0.1:13030 as with the agent.
# Usage: demo_app_test.sh DEMO_APP
set -uo pipefail
app=$1
here=$(cd "$(dirname "$0")" && pwd)
dir=$(mktemp -d -t vyx-demo-app.XXXXXX)
trap 'rm -rf "$dir"' EXIT
errors=0

# mode, expected status, lines the output must hold
run_case() {
  local mode=$1 expected=$2
  shift 2
  local port=13030
  rm -f "$dir/ready"
  python3 "$here/scripted_agent.py" "$port" "$mode" "$dir/ready" &
  local agent=$!
  for _ in $(seq 100); do [ -e "$dir/ready" ] && break; sleep 0.1; done
  local status=0
  timeout 90 "$app" --port "$port" --seconds "${APP_SECONDS:-3}" --update-seconds "${APP_UPDATE_SECONDS:-10}" \
    > "$dir/out" 2>&1 || status=$?
  kill "$agent" 2> /dev/null; wait "$agent" 2> /dev/null
  if [ "$status" -ne "$expected" ]; then
    echo "FAIL [$mode]: status $status, expected $expected"; cat "$dir/out"; errors=$((errors + 1)); return
  fi
  local line
  for line in "$@"; do
    if ! grep -qxF -- "$line" "$dir/out"; then
      echo "FAIL [$mode]: missing line: $line"; cat "$dir/out"; errors=$((errors + 1)); return
    fi
  done
  # An agent that answers at once is not waited on.
  if [ "$mode" != quiet ] && grep -qF "waiting for the agent" "$dir/out"; then
    echo "FAIL [$mode]: a waiting line while the agent answers"; cat "$dir/out"; errors=$((errors + 1)); return
  fi
  # The wire's own markers are not shown to the reader.
  if grep -qF "[CHECKEND]" "$dir/out"; then
    echo "FAIL [$mode]: a raw wire marker is printed"; cat "$dir/out"; errors=$((errors + 1)); return
  fi
  echo "ok [$mode]"
}

run_case good 0 \
  "found: LUMO Service (companion software)" \
  "found:     service program installed 5.1.0.0, offered 5.2.0.0 (newer; the check will confirm it)" \
  "found: KX-Z9 STRATA (Desktop)" \
  "found:     HAL installed 2.3.1.0, offered 2.3.1.0" \
  "found: KX717VA (Laptop: the notebook's lighting keyboard)" \
  "app: the version check ended" \
  "outdated: LUMO Service / service program: installed 5.1.0.0, offered 5.2.0.0" \
  "outdated: KX-Z9 STRATA / HAL: installed 2.3.1.0, offered 2.4.0.0" \
  "[1/2] LUMO Service  0%  started" \
  "[1/2] LUMO Service  50%" \
  "[1/2] LUMO Service  100%  done" \
  "[2/2] KX-Z9 STRATA (KX-7E01)  66%" \
  "[2/2] KX-Z9 STRATA (KX-7E01)  100%  done" \
  "[3/3] Device Kit  100%  done" \
  "app: update all ended" \
  "app: items updated: 3, failed: 0" \
  "outdated: nothing" \
  "app: disconnected"
# A failed item: the list after the update still shows what it left behind.
run_case fail 6 \
  "[2/2] KX-Z9 STRATA (KX-7E01)  66%  failed (error 12)" \
  "app: items updated: 2, failed: 1" \
  "outdated: KX-Z9 STRATA / HAL: installed 2.3.1.0, offered 2.4.0.0" \
  "app: disconnected" \
  "app: step 6 (update all) failed: an item failed"
if [ "$(grep -cxF "outdated: KX-Z9 STRATA / HAL: installed 2.3.1.0, offered 2.4.0.0" "$dir/out")" -ne 2 ]; then
  echo "FAIL [fail]: the list after the update does not show the failed board still outdated"; cat "$dir/out"
  errors=$((errors + 1))
fi
run_case stale 7 \
  "app: items updated: 3, failed: 0" \
  "app: step 7 (list after the update) failed: items are still outdated"
# An item silent for 24 s: the app says it waits at 10 s and 20 s, naming the
# item, and then goes on; before and after the silence it says nothing of it.
APP_SECONDS=40 APP_UPDATE_SECONDS=60 run_case quiet 0 \
  "[2/2] KX-Z9 STRATA (KX-7E01)  66%" \
  "  ... waiting for the agent (KX-Z9 STRATA (KX-7E01): nothing for 10 s)" \
  "  ... waiting for the agent (KX-Z9 STRATA (KX-7E01): nothing for 20 s)" \
  "[2/2] KX-Z9 STRATA (KX-7E01)  100%  done" \
  "app: items updated: 3, failed: 0"
if [ "$(grep -c "waiting for the agent" "$dir/out")" -ne 2 ] ||
  ! grep -A1 -xF "[2/2] KX-Z9 STRATA (KX-7E01)  66%" "$dir/out" | grep -qF "nothing for 10 s"; then
  echo "FAIL [quiet]: the waiting lines are not the two during the silence"; cat "$dir/out"; errors=$((errors + 1))
fi
run_case silent 5 \
  "app: step 5 (version check) failed: no answer to the version check (83)"
[ "$errors" -eq 0 ]
