# A sandboxed desktop session for running the agent headless, shared by the
# scripts that start it; source it after lib.sh, don't run it.
#
#   vumo_session_begin SANDBOX   private home and runtime folders, UTC days;
#                                sets the XDG variables and installs the
#                                clean-up trap (stops everything, by PID)
#   vumo_session_service         the local service with one account; sets
#                                session_origin
#   vumo_session_stream DAYS [SESSIONS]  a phone's stream (plus a watch and a
#                                Mac); with SESSIONS unlocks a day, a new
#                                phone in place of the stream there
#   vumo_session_desktop         Xvfb (no Wayland), a tray host and the bus
#   vumo_session_bus [LOGS]      a session bus and an unlocked keyring alone,
#                                their output in LOGS (default the sandbox)
#   vumo_session_sign_in         the account's token into the keyring item
#                                the agent reads; sets session_token
#   vumo_session_started PID NAME   stop PID with the rest at the end
#
# Begin, service and stream need $build (a tree with bin/vumo and the tools)
# set before the calls; the bus, the sign-in and the stop by PID do not.

# The private folders and keyring are lib.sh's, the one session of the scripts and tests.
# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

readonly session_email=demo@vumo.test session_password=demo session_name=Demo
session_bound=20

session_die() {
  printf '%s: %s\n' "$(basename "$0")" "$*" >&2
  exit 1
}

# Polls a command every tenth of a second for at most $1 seconds.
within() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -ge $deadline ] && return 1
    sleep 0.1
  done
}

session_pids=()
vumo_session_started() { session_pids+=("$1"); }

# All descendants of a PID, deepest last.
session_descendants() {
  local child
  for child in $(ps -o pid= --ppid "$1" 2>/dev/null); do
    echo "$child"
    session_descendants "$child"
  done
}

# Whether a PID still runs; a dead child nobody has reaped yet does not.
running() {
  local state
  state=$(ps -o stat= -p "$1" 2>/dev/null) || return 1
  [[ $state != Z* ]]
}

# Sends TERM, then KILL after a bound, to each PID given; waits for them.
stop_pids() {
  local pid deadline
  for pid in "$@"; do kill -TERM "$pid" 2>/dev/null || true; done
  deadline=$((SECONDS + 5))
  for pid in "$@"; do
    while running "$pid" && [ $SECONDS -lt $deadline ]; do sleep 0.1; done
    running "$pid" && kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null || true
  done
}

session_cleanup() {
  local status=$?
  trap - EXIT INT TERM
  set +e
  local i all=()
  for ((i = ${#session_pids[@]} - 1; i >= 0; i--)); do
    mapfile -t -O ${#all[@]} all < <(session_descendants "${session_pids[i]}")
    all+=("${session_pids[i]}")
  done
  [ ${#all[@]} -gt 0 ] && stop_pids "${all[@]}"
  if [ -n "${session_sandbox:-}" ]; then
    if [ "$status" = 0 ] && [ -z "${VUMO_KEEP_SANDBOX:-}" ]; then
      rm -rf "$session_sandbox"
    else
      printf 'Sandbox kept for a look: %s\n' "$session_sandbox" >&2
    fi
  fi
  exit $status
}

vumo_session_begin() {
  session_sandbox=$1
  vumo_private_folders "$session_sandbox"
  trap session_cleanup EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  # The desktop's display is found through HOME and XDG_RUNTIME_DIR, which
  # move to the sandbox: keep the ways to it.
  if [ -n "${DISPLAY:-}" ] && [ -z "${XAUTHORITY:-}" ] && [ -f "$HOME/.Xauthority" ]; then
    export XAUTHORITY=$HOME/.Xauthority
  fi
  if [ -n "${WAYLAND_DISPLAY:-}" ] && [ "${WAYLAND_DISPLAY#/}" = "$WAYLAND_DISPLAY" ] && [ -n "${XDG_RUNTIME_DIR:-}" ]; then
    export WAYLAND_DISPLAY=$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY
  fi
  export HOME=$session_sandbox/home XDG_RUNTIME_DIR=$session_sandbox/runtime
  export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share
  export XDG_STATE_HOME=$HOME/.local/state XDG_CACHE_HOME=$HOME/.cache
  export TZ=UTC
  unset QT_QPA_PLATFORM
  session_app_id=$(sed -n 's/^VUMO_APP_ID:[A-Z]*=//p' "$build/CMakeCache.txt")
  [ -n "$session_app_id" ] || session_die "no VUMO_APP_ID in $build/CMakeCache.txt"
}

vumo_session_service() {
  local out=$session_sandbox/devservice.out err=$session_sandbox/devservice.err
  "$build/tools/devservice/vumo-devservice" --port 0 --db :memory: --admin \
    --account "$session_email:$session_password:$session_name" >"$out" 2>"$err" &
  vumo_session_started $!
  port_known() { [ -n "$(head -n1 "$out" 2>/dev/null)" ]; }
  within $session_bound port_known || session_die "the local service did not start: $(cat "$err")"
  local port
  port=$(head -n1 "$out")
  [[ $port =~ ^[0-9]+$ ]] || session_die "the local service printed '$port', not a port"
  session_origin=http://127.0.0.1:$port
  mkdir -p "$XDG_CONFIG_HOME/Vumo"
  printf '[General]\nserviceURL=%s\n' "$session_origin" >"$XDG_CONFIG_HOME/Vumo/VumoMac.conf"
}

vumo_session_stream() {
  "$build/tools/biome-fixture/biome-fixture" --home "$HOME" --days "$1" --watch --mac \
    --end "$(date -u -d yesterday +%F)" --tz UTC ${2:+--sessions "$2" --seed "$2" --replace} >/dev/null
}

vumo_session_desktop() {
  local s=$session_sandbox
  unset WAYLAND_DISPLAY
  Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp 5>"$s/display" 2>"$s/xvfb.err" &
  vumo_session_started $!
  display_known() { [ -s "$s/display" ]; }
  within $session_bound display_known || session_die "Xvfb did not start: $(cat "$s/xvfb.err")"
  DISPLAY=:$(head -n1 "$s/display")
  export DISPLAY

  trayer --edge top --align right --widthtype request --height 32 --SetDockType true >"$s/trayer.out" 2>&1 &
  vumo_session_started $!
  tray_up() { xwininfo -root -tree 2>/dev/null | grep -q '("panel" "trayer")'; }
  within $session_bound tray_up || session_die "trayer did not start"

  vumo_session_bus
}

vumo_session_bus() {
  local s=${1:-$session_sandbox}
  export DBUS_SESSION_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/bus
  dbus-daemon --session --nofork --nopidfile --address="$DBUS_SESSION_BUS_ADDRESS" >"$s/dbus.out" 2>&1 &
  vumo_session_started $!
  bus_up() { [ -S "$XDG_RUNTIME_DIR/bus" ]; }
  within $session_bound bus_up || session_die "the session bus did not start"

  local up=0
  vumo_start_keyring "$s/keyring.out" || up=$?
  vumo_session_started "$vumo_keyring_pid"
  [ $up -eq 0 ] || session_die "the keyring did not start: $(cat "$s/keyring.out")"
}

# As the app signs in: the service's session call at session_origin, then the
# token into the secret item of session_app_id; it never touches a file or a
# command line. It stays in session_token (not exported) for a caller that
# hands it on as the app does.
vumo_session_sign_in() {
  local token
  token=$(jq -n --arg email "$session_email" --arg password "$session_password" '{$email, $password}' |
    curl -sS --max-time 10 --fail-with-body -H 'Content-Type: application/json' --data-binary @- \
      "$session_origin/api/mobile/session" | jq -r '.token // empty')
  [ -n "$token" ] || session_die "the service refused the account"
  printf %s "$token" | secret-tool store --label=Vumo service "$session_app_id" account api_token
  session_token=$token
}

# The agent's docked icon under trayer's panel, as "x y width height" in root
# coordinates; nothing while it is not docked. Another program's icon by its
# window class, as xwininfo prints it: icon_geometry '("name" "Class")'.
icon_geometry() {
  xwininfo -root -tree 2>/dev/null | awk -v class="${1:-(\"vumo\" \"Vumo\")}" '
    /\("panel" "trayer"\)/ { inside = 1; depth = match($0, /[^ ]/); next }
    inside && match($0, /[^ ]/) <= depth { inside = 0 }
    inside && index($0, class) {
      for (i = 1; i <= NF; i++) if ($i ~ /^[0-9]+x[0-9]+\+/) size = $i; else if ($i ~ /^\+-?[0-9]+\+-?[0-9]+$/) at = $i
      split(size, s, /[x+]/); split(at, a, /\+/)
      print a[2], a[3], s[1], s[2]; exit }'
}
