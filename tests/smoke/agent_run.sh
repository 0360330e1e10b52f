#!/usr/bin/env bash
# The real agent, signed in, against the local service, in a private home,
# temporary folder, session bus and keyring.
#   crash: the agent is killed (SIGKILL) while the 5th of 9 uploads is in
#          flight and started again: every day arrives, none twice but that one,
#          each is recorded (a third start sends nothing) and no pass fails.
#   leaks: after a sync, a callback nobody asked for (which changes nothing)
#          and a dashboard shown, no file under the home or the temporary
#          folder holds the token, nor does any command line.
#   readonly: the state file and its folder are read-only (for root too:
#          its file-permission override is dropped) and the agent is started
#          30 times: it never dies, each start sends one day and then says
#          that its progress could not be saved.
#   coredump: started where core files are written and allowed, the agent
#          after a sync and the dashboard helper with its page open are
#          killed with SIGSEGV: neither leaves a core file, so neither leaves
#          the token in one.
#   helper: after a sync the agent maps no HTTP or TLS library, nor Qt's network module, nor
#          libproxy, nor libsecret: its network
#          helper sent the days, and is let go (ended and reaped) once idle.
# usage: agent_run.sh crash|leaks|readonly|coredump|helper AGENT DEVSERVICE FIXTURE DASHBOARD APP_ID WORKDIR
set -euo pipefail
# The bus, the keyring, the sign-in and the stop by PID as the demo has them.
source "$(dirname "$0")/../../scripts/session.sh"

mode=$1 agent=$2 devservice=$3 fixture=$4 dashboard=$5 app_id=$6 work=$7

fail() {
  printf 'FAIL: %s\n' "$*" >&2
  exit 1
}

# No sandbox named to the session: the work folder stays for a look.
trap session_cleanup EXIT

rm -rf "$work"
mkdir -p "$work"
sandbox=$(cd "$work" && pwd)
vumo_private_folders "$sandbox"
mkdir -p "$sandbox/tmp" "$sandbox/out"
vumo_private_exports "$sandbox"
export TMPDIR=$sandbox/tmp TZ=UTC QT_QPA_PLATFORM=offscreen
# No system bus: the wake trigger then stays off, and nothing outside is touched.
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$sandbox/runtime/no-system-bus
unset DISPLAY WAYLAND_DISPLAY

# --- service and stream
"$devservice" --port 0 --db :memory: --admin --account "$session_email:$session_password:$session_name" \
  >"$sandbox/out/devservice.out" 2>"$sandbox/out/devservice.err" &
vumo_session_started $!
within 10 test -s "$sandbox/out/devservice.out" || fail "the service did not start"
origin=http://127.0.0.1:$(head -n1 "$sandbox/out/devservice.out")
received() { curl -sS --max-time 5 "$origin/_admin/received"; }
admin() { curl -sS --max-time 5 -H 'Content-Type: application/json' --data-binary "$2" "$origin/_admin/$1" >/dev/null; }

# Ten days ending yesterday: the last one waits for the phone, nine are sent.
"$fixture" --home "$HOME" --days 10 --end "$(date -u -d yesterday +%F)" --tz UTC >/dev/null
expected=$(jq -r '
  def day: (. + 978307200) | floor | strftime("%Y-%m-%d");
  (.devices[] | select(.role == "phone") | .events) as $events
  | ($events[-1][0] | day) as $last
  | [$events[] | .[0] | day] | unique | map(select(. < $last)) | .[]' "$HOME/biome-fixture.json")
[ "$(wc -l <<<"$expected")" = 9 ] || fail "the stream should give 9 days to send, not: $expected"
mkdir -p "$XDG_CONFIG_HOME/Vumo"
printf '[General]\nserviceURL=%s\n' "$origin" >"$XDG_CONFIG_HOME/Vumo/VumoMac.conf"

# --- session bus and keyring; the token goes straight from the service into the keyring
vumo_session_bus "$sandbox/out"
session_origin=$origin session_app_id=$app_id
vumo_session_sign_in
token=$session_token

start_agent() {
  "$agent" >>"$sandbox/out/agent.out" 2>&1 &
  agent_pid=$!
  vumo_session_started $agent_pid
}
days_received() { received | jq -r '[.uploads[] | .date] | unique | .[]'; }
all_arrived() { [ "$(days_received)" = "$expected" ]; }
log_file=$XDG_STATE_HOME/Vumo/VumoMac.log

if [ "$mode" = crash ]; then
  # Each upload is held a while, which opens the window for the kill.
  admin delay '{"method":"POST","path":"/api/usage","ms":800}'
  start_agent
  # The 5th upload has reached the service, which has stored only four.
  fifth_in_flight() {
    received | jq -e '([.requests[] | select(.path == "/api/usage")] | length) == 5
                      and (.uploads | length) == 4' >/dev/null
  }
  within 30 fifth_in_flight || fail "the 5th upload was never seen in flight: $(received | jq -c '.uploads | length')"
  kill -KILL "$agent_pid"
  wait "$agent_pid" 2>/dev/null || true
  # The working copy of the sync database lives only while the stream is read.
  [ -z "$(ls -A "$TMPDIR")" ] || fail "left in the temporary folder after the kill: $(ls -A "$TMPDIR")"
  in_flight=$(sed -n 5p <<<"$expected")
  # The service finishes the held upload after the kill; counting before it
  # has would race the second start's own copy of that day.
  fifth_stored() { received | jq -e '(.uploads | length) == 5' >/dev/null; }
  within 10 fifth_stored || fail "the service never stored the upload in flight at the kill"
  admin faults/clear '{}'
  start_agent
  within 30 all_arrived || fail "not every day arrived: $(days_received | tr '\n' ' ')"
  # Days 1 to 4 were recorded before the kill, so the second start sends the other five.
  within 10 grep -qF ' sync ok: 5 dia(s) enviado(s). enviados=[' "$log_file" ||
    fail "the second start logged no pass of five days: $(tail -n 2 "$log_file")"
  counts=$(received | jq -r '.uploads[] | "\(.date) \(.received)"' | sort)
  printf '%s\n' "$counts"
  while read -r day times; do
    if [ "$day" = "$in_flight" ]; then
      [ "$times" -le 2 ] || fail "$day, in flight at the kill, arrived $times times"
    else
      [ "$times" = 1 ] || fail "$day arrived $times times"
    fi
  done <<<"$counts"
  # Every day is recorded on disk: a third start finds nothing to send.
  kill -TERM "$agent_pid"
  wait "$agent_pid" 2>/dev/null || true
  start_agent
  within 10 grep -qF ' sync ok: Tudo em dia. enviados=[] ' "$log_file" ||
    fail "the third start did not find every day recorded: $(tail -n 2 "$log_file")"
  [ "$(received | jq -r '.uploads[] | "\(.date) \(.received)"' | sort)" = "$counts" ] ||
    fail "the third start sent days again"
  ! grep -q ' sync erro: ' "$log_file" || fail "a pass failed: $(grep ' sync erro: ' "$log_file")"
  printf 'OK: all 9 days arrived and are recorded; the one in flight (%s) at most twice, the rest once\n' "$in_flight"
  exit 0
fi

if [ "$mode" = readonly ]; then
  not_saved='Não foi possível salvar o progresso do envio: o arquivo de estado do Vumo não pode ser gravado.'
  # The log beside it can still be appended to.
  mkdir -p "$XDG_STATE_HOME/Vumo"
  : >"$log_file"
  printf '{}\n' >"$XDG_STATE_HOME/Vumo/state.json"
  chmod 0400 "$XDG_STATE_HOME/Vumo/state.json"
  chmod 0500 "$XDG_STATE_HOME/Vumo"
  # Root writes read-only files; without the override it cannot
  # (a prefix that execs, so that $! below is the agent itself).
  without_override=()
  if [ "$(id -u)" = 0 ]; then
    without_override=(capsh --drop=cap_dac_override,cap_dac_read_search -- -c 'exec "$@"' capsh)
  fi
  log_lines() { { wc -l <"$log_file"; } 2>/dev/null || echo 0; }
  logged_more() { [ "$(log_lines)" -gt "$1" ]; }
  for start in $(seq 1 30); do
    lines=$(log_lines)
    "${without_override[@]}" "$agent" >>"$sandbox/out/agent.out" 2>&1 &
    agent_pid=$!
    vumo_session_started $agent_pid
    within 30 logged_more "$lines" || fail "start $start logged no pass: $(tail -n 5 "$sandbox/out/agent.out")"
    # The crash this guards against came just after the pass, while the main thread handled its events.
    sleep 0.5
    kill -0 "$agent_pid" 2>/dev/null || fail "the agent died after its pass at start $start"
    kill -TERM "$agent_pid"
    status=0
    wait "$agent_pid" || status=$?
    # 143: ended by the TERM itself, as the agent leaves that signal to its default.
    [ "$status" = 143 ] || fail "the agent ended with status $status at start $start"
    [ "$(tail -n 1 "$log_file" | cut -d' ' -f2-)" = "sync erro: $not_saved" ] ||
      fail "start $start logged: $(tail -n 1 "$log_file")"
  done
  # Nothing was ever recorded, so every start sent the first day again, and only that day.
  first=$(head -n 1 <<<"$expected")
  [ "$(received | jq -r '.uploads[] | "\(.date) \(.received)"')" = "$first 30" ] ||
    fail "not one day per start: $(received | jq -c '[.uploads[] | [.date, .received]]')"
  printf 'OK: 30 starts over a read-only state, none died; each sent %s alone and said so\n' "$first"
  exit 0
fi

if [ "$mode" = coredump ]; then
  # This machine must write a core where the test looks, or the check below
  # would pass for nothing: a plain crash shows it does.
  pattern=$(cat /proc/sys/kernel/core_pattern)
  mkdir -p "$sandbox/cores/control" "$sandbox/cores/agent" "$sandbox/cores/dashboard"
  (cd "$sandbox/cores/control" && ulimit -c unlimited && exec sleep 30) &
  control=$!
  sleep 0.2
  kill -SEGV "$control"
  wait "$control" 2>/dev/null || true
  [ -n "$(ls -A "$sandbox/cores/control")" ] ||
    fail "no core file from a plain crash here (core_pattern: $pattern): this machine cannot show the check"

  (cd "$sandbox/cores/agent" && ulimit -c unlimited && exec "$agent" >>"$sandbox/out/agent.out" 2>&1) &
  agent_pid=$!
  vumo_session_started $agent_pid
  within 30 all_arrived || fail "not every day arrived: $(days_received | tr '\n' ' ')"
  within 10 grep -q ' sync ok: ' "$log_file" || fail "no pass was logged"
  grep -qE '^Max core file size +0 +0 ' "/proc/$agent_pid/limits" ||
    fail "the agent allows core files: $(grep 'core file' "/proc/$agent_pid/limits")"

  mkfifo "$sandbox/out/dashboard.in"
  (cd "$sandbox/cores/dashboard" && ulimit -c unlimited &&
    exec "$dashboard" <"$sandbox/out/dashboard.in" >"$sandbox/out/dashboard.out" 2>&1) &
  dashboard_pid=$!
  vumo_session_started $dashboard_pid
  exec 3>"$sandbox/out/dashboard.in"
  printf '%s\n' "$origin/mobile/enter?token=$token" >&3
  page_served() { received | jq -e '[.requests[] | select(.path == "/dashboard")] | length > 0' >/dev/null; }
  within 30 page_served || fail "the dashboard page was never asked for: $(tail -n 5 "$sandbox/out/dashboard.out")"

  for pid in "$agent_pid" "$dashboard_pid"; do
    kill -SEGV "$pid"
    status=0
    wait "$pid" 2>/dev/null || status=$?
    [ "$status" = 139 ] || fail "process $pid ended with status $status, not by its SIGSEGV"
  done
  exec 3>&-
  cores=$(find "$sandbox/cores/agent" "$sandbox/cores/dashboard" -type f)
  held=$(grep -rlaF -- "$token" "$sandbox/cores/agent" "$sandbox/cores/dashboard" || true)
  [ -z "$held" ] || fail "a core file holds the token: $held"
  [ -z "$cores" ] || fail "core files were written: $cores"
  printf 'OK: a plain crash writes a core here; the agent and the dashboard helper, crashed, wrote none\n'
  exit 0
fi

if [ "$mode" = helper ]; then
  start_agent
  within 30 all_arrived || fail "not every day arrived: $(days_received | tr '\n' ' ')"
  within 10 grep -q ' sync ok: ' "$log_file" || fail "no pass was logged"
  # The helper that sent them stays a while for the next request.
  helper_pid=$(pgrep -P "$agent_pid" -x vumo-net || true)
  [ "$(wc -w <<<"$helper_pid")" = 1 ] || fail "not one network helper under the agent after the pass: '$helper_pid'"
  maps=/proc/$agent_pid/maps
  grep -q '/libQt6Core\.so' "$maps" || fail "the agent's mappings cannot be read here ($maps)"
  tls_libraries='/lib(curl(-gnutls)?|ssl|crypto|gnutls)\.so'
  grep -qE "$tls_libraries" "/proc/$helper_pid/maps" || fail "the helper maps no HTTP library: the check would see nothing"
  loaded=$(grep -oE "$tls_libraries[^ ]*" "$maps" | sort -u || true)
  [ -z "$loaded" ] || fail "the agent maps $loaded"
  # Nor Qt's network module with the Kerberos libraries it brings (the helper's libcurl maps those).
  network_libraries='/lib(Qt6Network|krb5|gssapi_krb5)\.so'
  grep -qE "$network_libraries" "/proc/$helper_pid/maps" || fail "the helper maps no Kerberos: the check would see nothing"
  loaded=$(grep -oE "$network_libraries[^ ]*" "$maps" | sort -u || true)
  [ -z "$loaded" ] || fail "the agent maps $loaded"
  # Nor libsecret with the GLib object and I/O libraries it brings: the secret
  # store speaks to the Secret Service over the agent's own bus connection.
  # The agent read its token from the keyring at start, so the store has run.
  loaded=$(grep -oE '/lib(secret-1|gio-2\.0|gobject-2\.0)\.so[^ ]*' "$maps" | sort -u || true)
  [ -z "$loaded" ] || fail "the agent maps $loaded"
  # Nor the desktop's proxy resolver, which the helper alone asks.
  grep -qE '/libproxy\.so' "/proc/$helper_pid/maps" || fail "the helper maps no libproxy: the check would see nothing"
  loaded=$(grep -oE '/libproxy\.so[^ ]*' "$maps" | sort -u || true)
  [ -z "$loaded" ] || fail "the agent maps $loaded"
  within 30 sh -c "! kill -0 $helper_pid 2>/dev/null" || fail "the idle network helper $helper_pid was not let go"
  kill -0 "$agent_pid" 2>/dev/null || fail "the agent died"
  [ -z "$(pgrep -P "$agent_pid" -x vumo-net || true)" ] || fail "a network helper is running with nothing to do"
  printf 'OK: the agent sent the days through its helper %s, maps no HTTP, TLS, Qt network or libsecret library, and let the helper go\n' \
    "$helper_pid"
  exit 0
fi

# --- leaks
start_agent
within 30 all_arrived || fail "not every day arrived: $(days_received | tr '\n' ' ')"
within 10 grep -q ' sync ok: ' "$log_file" || fail "no pass was logged"

# A callback while no sign-in is pending, handed over by a second start
# through the relay, changes nothing: same token, no new log line, still running.
log_lines=$(wc -l <"$log_file")
timeout 10 "$agent" "vumoapp://auth?token=not-asked-for" >>"$sandbox/out/second-start.out" 2>&1 ||
  fail "the second start did not hand its callback over: $(tail -n 5 "$sandbox/out/second-start.out")"
sleep 0.5
kill -0 "$agent_pid" 2>/dev/null || fail "the agent quit after the callback"
[ "$(secret-tool lookup service "$app_id" account api_token)" = "$token" ] || fail "the callback changed the token"
[ "$(wc -l <"$log_file")" = "$log_lines" ] || fail "the callback was acted on: $(tail -n 1 "$log_file")"

# The dashboard helper as the agent starts it: the address, token and all, on its input.
mkfifo "$sandbox/out/dashboard.in"
"$dashboard" <"$sandbox/out/dashboard.in" >"$sandbox/out/dashboard.out" 2>&1 &
dashboard_pid=$!
vumo_session_started $dashboard_pid
exec 3>"$sandbox/out/dashboard.in"
printf '%s\n' "$origin/mobile/enter?token=$token" >&3
page_served() { received | jq -e '[.requests[] | select(.path == "/dashboard")] | length > 0' >/dev/null; }
within 30 page_served || fail "the dashboard page was never asked for: $(tail -n 5 "$sandbox/out/dashboard.out")"
sleep 1
on_command_line=()
for cmdline in /proc/[0-9]*/cmdline; do
  if tr '\0' ' ' 2>/dev/null <"$cmdline" | grep -qF -- "$token"; then
    on_command_line+=("$cmdline")
  fi
done
[ ${#on_command_line[@]} = 0 ] || fail "the token is on a command line: ${on_command_line[*]}"
exec 3>&-
within 10 sh -c "! kill -0 $dashboard_pid 2>/dev/null" || fail "the dashboard helper did not end with its input"
kill -TERM "$agent_pid"
within 10 sh -c "! kill -0 $agent_pid 2>/dev/null" || fail "the agent did not quit on TERM"

[ -z "$(ls -A "$TMPDIR")" ] || fail "left in the temporary folder: $(ls -A "$TMPDIR")"
# Every file the agent and the helper wrote; the keyring's own file is encrypted.
[ -s "$log_file" ] || fail "no log written"
leaks=$(grep -rlaF -- "$token" "$HOME" "$TMPDIR" "$sandbox/out" || true)
[ -z "$leaks" ] || fail "the token is in: $leaks"
[ "$(secret-tool lookup service "$app_id" account api_token)" = "$token" ] || fail "the keyring lost the token"
printf 'OK: %d files checked, none holds the token; no command line did\n' \
  "$(find "$HOME" "$TMPDIR" "$sandbox/out" -type f | wc -l)"
