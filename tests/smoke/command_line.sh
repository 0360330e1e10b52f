#!/usr/bin/env bash
# The agent's command line, without any display: --help and --version answer
# and exit 0, a wrong option exits 2, no display exits 1 with a sentence, a
# command with no session bus exits 1 with a sentence. Then on a private
# session bus: a start that is handed a sign-in callback keeps no token in
# /proc/PID/cmdline once it is the agent, a later start hands its callback
# over and ends, the commands reach the agent, and --quit ends it.
# Usage: command_line.sh AGENT VERSION APP_ID
set -euo pipefail

agent=$1
version=$2
app_id=$3

# shellcheck source=../../scripts/lib.sh
source "$(dirname "$0")/../../scripts/lib.sh"

sandbox=$(mktemp -d "${TMPDIR:-/tmp}/vumo-cmdline-XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$sandbox"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

vumo_private_folders "$sandbox"
vumo_private_exports "$sandbox"
export DBUS_SESSION_BUS_ADDRESS=disabled:

# Runs the agent; sets status, out and err.
run() {
  status=0
  timeout 20 "$agent" "$@" >"$sandbox/out" 2>"$sandbox/err" || status=$?
  out=$(cat "$sandbox/out")
  err=$(cat "$sandbox/err")
}

# expected status, what stdout must hold, what stderr must hold, arguments...
while IFS='|' read -r expected want_out want_err args; do
  read -r -a argv <<<"$args"
  run "${argv[@]}"
  what="vumo $args"
  [ "$status" -eq "$expected" ] || fail "$what exited $status, not $expected (stderr: $err)"
  [[ "$out" == *"$want_out"* ]] || fail "$what printed «$out», without «$want_out»"
  [[ "$err" == *"$want_err"* ]] || fail "$what said «$err» on stderr, without «$want_err»"
done <<EOF_CASES
0|Mostra a versão do Vumo e sai.||--help
0|--version||-h
0|vumo $version||--version
2||'bogus'|--bogus
2||Use "vumo --help"|-x
1||nenhuma tela disponível|
1||nenhuma tela disponível|vumoapp://auth?token=abc
0|--send-now||--help
0|--status||--help
0|--quit||--help
1||não há barramento de sessão|--send-now
1||não há barramento de sessão|--status --json
1||não há barramento de sessão|--quit
2||dê um só comando|--send-now --quit
2||dê um só comando|--status vumoapp://auth?token=abc
EOF_CASES

# Help and version say nothing else.
run --version
[ "$out" = "vumo $version" ] || fail "--version printed «$out»"
[ -z "$err" ] || fail "--version said «$err» on stderr"

# A display that is set but cannot be reached: the same sentence, not Qt's abort.
DISPLAY=:73 run
[ "$status" -eq 1 ] || fail "an unreachable display gave status $status (stderr: $err)"
[[ "$err" == *"nenhuma tela disponível"* ]] || fail "an unreachable display said «$err»"

# A session bus of our own from here on.
export DBUS_SESSION_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/bus
dbus-daemon --session --nofork --nopidfile --address="$DBUS_SESSION_BUS_ADDRESS" >"$sandbox/dbus.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -S "$XDG_RUNTIME_DIR/bus" ] && break; sleep 0.1; done
run --status
[ "$status" -eq 1 ] && [ "$err" = "vumo: o Vumo não está em execução." ] ||
  fail "--status with no agent exited $status and said «$err»"

# The browser returns while no agent runs: that start becomes the agent. Qt's
# own options pass too.
"$agent" -platform offscreen "vumoapp://auth?state=1&token=s3cret-cmdline-token" >"$sandbox/agent.log" 2>&1 &
agent_pid=$!
pids+=("$agent_pid")
owned() { gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
  --method org.freedesktop.DBus.NameHasOwner "$app_id" 2>/dev/null | grep -q true; }
for _ in $(seq 100); do
  owned && break
  kill -0 "$agent_pid" 2>/dev/null || fail "the agent ended: $(cat "$sandbox/agent.log")"
  sleep 0.1
done
owned || fail "the agent did not take its name on the session bus"
cmdline=$(tr '\0' ' ' <"/proc/$agent_pid/cmdline")
[[ "$cmdline" != *s3cret* ]] || fail "the agent's command line holds the token: $cmdline"
[[ "$cmdline" != *vumoapp:* ]] || fail "the agent's command line holds the callback: $cmdline"
[[ "$cmdline" == *offscreen* ]] || fail "the other arguments went too: $cmdline"

# A later start with a callback hands it over and ends.
QT_QPA_PLATFORM=offscreen run "vumoapp://auth?token=second"
[ "$status" -eq 0 ] || fail "a second start with a callback exited $status (stderr: $err)"
kill -0 "$agent_pid" 2>/dev/null || fail "the agent ended after the hand-over"

# The commands reach it.
run --status
[ "$status" -eq 0 ] || fail "--status exited $status (stderr: $err)"
[ "$out" = "Entre na sua conta para enviar o tempo de tela do iPhone." ] || fail "--status printed «$out»"
run --status --json
[ "$status" -eq 0 ] && [ "$(jq -r .phase <<<"$out")" = signedOut ] || fail "--status --json printed «$out»"
run --send-now
[ "$status" -eq 0 ] && [ -z "$out$err" ] || fail "--send-now exited $status, printed «$out» «$err»"
run --quit
[ "$status" -eq 0 ] || fail "--quit exited $status (stderr: $err)"
for _ in $(seq 100); do kill -0 "$agent_pid" 2>/dev/null || break; sleep 0.1; done
! kill -0 "$agent_pid" 2>/dev/null || fail "--quit did not end the agent"
agent_status=0
wait "$agent_pid" || agent_status=$?
[ "$agent_status" -eq 0 ] || fail "the agent ended with status $agent_status after --quit"
echo "command line: ok"
