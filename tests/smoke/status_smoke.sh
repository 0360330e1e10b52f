#!/usr/bin/env bash
# `vumo --status` and `vumo --status --json` against the real agent, on a
# private session bus with a keyring and the local service, in each phase:
# signed out, no phone, no permission to read the stream, ready after a
# pass, syncing (the service holds the upload that `vumo --send-now` asked
# for) and after a failed pass. `vumo --quit` ends the agent each time, and a
# command with no agent running says so and exits 1.
# Usage: status_smoke.sh BUILD_DIR
set -euo pipefail

build=$(cd "$1" && pwd)
agent=$build/bin/vumo
# shellcheck source=../../scripts/session.sh
source "$(dirname "$0")/../../scripts/session.sh"

vumo_session_begin "$(mktemp -d "${TMPDIR:-/tmp}/vumo-status-XXXXXX")"
vumo_session_service
vumo_session_bus
export QT_QPA_PLATFORM=offscreen
out=$session_sandbox/out

fail() {
  echo "FAIL: $*" >&2
  [ -f "$session_sandbox/agent.out" ] && tail -n 20 "$session_sandbox/agent.out" >&2
  exit 1
}

# Runs `vumo ARGS`; sets status and said (stdout), err (stderr).
ask() {
  status=0
  timeout 20 "$agent" "$@" >"$out" 2>"$out.err" || status=$?
  said=$(cat "$out")
  err=$(cat "$out.err")
}
field() { jq -r "$1" <<<"$said"; }
json_phase_is() {
  ask --status --json && [ "$status" -eq 0 ] && [ "$(field .phase)" = "$1" ]
}

start_agent() {
  "$@" "$agent" >>"$session_sandbox/agent.out" 2>&1 &
  agent_pid=$!
  vumo_session_started $agent_pid
}
quit_agent() {
  ask --quit
  [ "$status" -eq 0 ] || fail "--quit exited $status: $err"
  gone() { ! running "$agent_pid"; }
  within 20 gone || fail "--quit did not end the agent"
  local code=0
  wait "$agent_pid" || code=$?
  [ "$code" -eq 0 ] || fail "the agent ended with status $code after --quit"
}
check_json() {
  local phase=$1 account=$2
  # The account's name comes from the service a moment after the phase.
  says() { json_phase_is "$phase" && [ "$(field '.account // "null"')" = "$account" ]; }
  within 30 says || fail "--status --json never said phase $phase and account $account: $said $err"
  [ "$(field 'keys | sort | join(",")')" = "account,daysWaiting,lastError,lastRun,phase" ] ||
    fail "--json printed other fields: $said"
  [ "$(field '.daysWaiting | type')" = array ] || fail "daysWaiting is not a list: $said"
}
check_text() {
  ask --status
  [ "$status" -eq 0 ] || fail "--status exited $status: $err"
  grep -qxF -- "$1" <<<"$said" || fail "--status in phase $2 printed «$said», without «$1»"
}

# --- nobody answers
for command in --status --send-now --quit "--status --json"; do
  read -r -a argv <<<"$command"
  ask "${argv[@]}"
  [ "$status" -eq 1 ] || fail "vumo $command with no agent exited $status"
  [ "$err" = "vumo: o Vumo não está em execução." ] || fail "vumo $command with no agent said «$err»"
  [ -z "$said" ] || fail "vumo $command with no agent printed «$said»"
done

# --- signed out
start_agent
check_json signedOut null
[ "$(field .lastRun)" = null ] && [ "$(field .lastError)" = null ] || fail "signed out: $said"
check_text "Entre na sua conta para enviar o tempo de tela do iPhone." signedOut
quit_agent

# --- signed in, no stream on this computer
vumo_session_sign_in
start_agent
check_json noPhone "$session_name"
check_text "$session_name" noPhone
quit_agent

# --- a stream area the agent may not read
mkdir -p "$HOME/Library/Biome/streams/restricted"
chmod 000 "$HOME/Library/Biome/streams/restricted"
start_agent capsh --drop=cap_dac_override,cap_dac_read_search -- -c 'exec "$@"' capsh
check_json needsPermission "$session_name"
quit_agent
chmod 700 "$HOME/Library/Biome/streams/restricted"
rm -rf "$HOME/Library"

# --- a phone's stream: the first pass fails, the next is held a while by the service, then ready
post() { curl -sS --max-time 5 -H 'Content-Type: application/json' --data-binary "$2" "$session_origin$1" >/dev/null; }
post /_admin/fail '{"path": "/api/usage", "status": 503, "count": 1}'
post /_admin/delay '{"path": "/api/usage", "ms": 4000, "count": 1, "after": 1}'
vumo_session_stream 5
start_agent
failed() { json_phase_is ready && [ "$(field .lastError)" != null ]; }
within 60 failed || fail "the failed pass left no error: $said"
check_json ready "$session_name"
[[ $(field .lastRun) =~ ^20[0-9-]+T[0-9:]+Z$ ]] || fail "lastRun is not an ISO 8601 UTC time: $said"
error=$(field .lastError)
[ "$error" = "O Vumo respondeu com erro 503." ] || fail "the error is «$error»"
check_text "$error" "ready after a failure"

ask --send-now
[ "$status" -eq 0 ] || fail "--send-now exited $status: $err"
within 10 json_phase_is syncing || fail "--send-now did not start a pass: $said"
check_text "Enviando…" syncing
sent() { json_phase_is ready && [ "$(field .lastError)" = null ]; }
within 60 sent || fail "the held pass did not end well: $said"
ask --status
grep -q '^Última verificação: ' <<<"$said" || fail "--status in phase ready printed «$said»"
quit_agent

ask --status
[ "$status" -eq 1 ] || fail "--status after --quit exited $status"
echo "status smoke: ok"
