#!/usr/bin/env bash
# The sign-in callback as a desktop opens it: the agent installed into a
# private prefix whose share folder is the only entry of XDG_DATA_DIRS, so
# its desktop entry (DBusActivatable=true) and its session bus service file
# are the ones GIO and the bus find. GIO's launcher (the call `gio open`
# makes, reading the address from its input) first starts the agent through
# the bus, then hands it the browser's callback with
# org.freedesktop.Application.Open while a sign-in waits. The agent gets the
# token and asks whose account it is; /proc/*/cmdline, polled all the while,
# never held the token.
# Usage: gio_open_smoke.sh BUILD_DIR GIO_OPEN DEVSERVICE APP_ID ARTEFACT_DIR
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)

# shellcheck source=display_helpers.sh
source "$here/display_helpers.sh"
require_tools xvfb-run Xvfb trayer xdotool xwininfo import dbus-run-session dbus-update-activation-environment \
  gnome-keyring-daemon secret-tool curl jq gdbus update-desktop-database
require_atspi

if [ "${1:-}" != "--inner" ]; then
  build=$1 artefacts=$5
  new_sandbox vumo-gio-open
  mkdir -p "$sandbox/tmp" "$sandbox/services"
  cmake --install "$build" --prefix "$sandbox/usr" >/dev/null
  update-desktop-database "$sandbox/usr/share/applications"
  cp "$atspi_launcher" "$sandbox/services/"
  # The standard session folders (XDG_DATA_HOME and XDG_DATA_DIRS) and the accessibility bus; the
  # installed agent is on PATH, as /usr/bin is (GIO takes no entry whose program it cannot find).
  write_bus_conf "$sandbox/bus.conf" "$sandbox/services"
  sed -i 's|^  <auth>|  <standard_session_servicedirs/>\n  <auth>|' "$sandbox/bus.conf"
  vumo_private_env "$sandbox" QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 TMPDIR="$sandbox/tmp" TZ=UTC \
    PATH="$sandbox/usr/bin:$PATH" XDG_DATA_DIRS="$sandbox/usr/share" GSETTINGS_SCHEMA_DIR=/usr/share/glib-2.0/schemas \
    DBUS_SYSTEM_BUS_ADDRESS="unix:path=$sandbox/runtime/no-system-bus" \
    timeout 240 dbus-run-session --config-file="$sandbox/bus.conf" -- \
    xvfb-run -a -s "-screen 0 1280x800x24" bash "$0" --inner "$sandbox/usr" "$2" "$3" "$4" "$5"
  exit $?
fi
shift
prefix=$1 gio_open=$2 devservice=$3 app_id=$4 artefacts=$5

trap cleanup EXIT
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND exited with $?" >&2' ERR

tree() { /usr/bin/python3 "$here/a11y_tree.py" "$@"; }
has_shown() { tree names 2>/dev/null | grep -xF "$1"$'\t'"$2"$'\t'showing >/dev/null; }

# --- keyring, service, browser
keyring_up=0
vumo_start_keyring "$TMPDIR/keyring.out" || keyring_up=$?
pids+=("$vumo_keyring_pid")
[ $keyring_up -eq 0 ] || fail "the keyring did not start: $(cat "$TMPDIR/keyring.out")"
"$devservice" --port 0 --db :memory: --admin --account "ana@vumo.test:segredo-123:Ana Lima" \
  >"$TMPDIR/devservice.out" 2>"$TMPDIR/devservice.err" &
pids+=($!)
within 100 test -s "$TMPDIR/devservice.out" || fail "the service did not start: $(cat "$TMPDIR/devservice.err")"
origin=http://127.0.0.1:$(head -n1 "$TMPDIR/devservice.out")
mkdir -p "$XDG_CONFIG_HOME/Vumo"
printf '[General]\nserviceURL=%s\n' "$origin" >"$XDG_CONFIG_HOME/Vumo/VumoMac.conf"
browser=$TMPDIR/browser
mkdir -p "$browser"
printf '#!/bin/sh\nprintf "%%s\\n" "$1" >>"%s"\n' "$browser/opened" >"$browser/xdg-open"
chmod +x "$browser/xdg-open"

# The bus starts the agent with its own environment: a desktop session hands
# it the display this way, and here the browser stand-in too.
export PATH=$browser:$PATH
dbus-update-activation-environment DISPLAY XAUTHORITY PATH
start_trayer

# --- GIO starts the agent: it is activatable, so through the bus, which runs the service file's program
"$gio_open" "$app_id.desktop" </dev/null || fail "GIO did not launch $app_id.desktop"
owner_pid() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.GetConnectionUnixProcessID "$app_id" 2>/dev/null | sed -n 's/^(uint32 \([0-9]*\),)$/\1/p'
}
agent_up() { [ -n "$(owner_pid)" ]; }
within 100 agent_up || fail "nobody took $app_id on the bus"
agent_pid=$(owner_pid)
pids+=("$agent_pid")
[ "$(readlink "/proc/$agent_pid/exe")" = "$prefix/bin/vumo" ] ||
  fail "the bus's $app_id is $(readlink "/proc/$agent_pid/exe"), not the installed agent"
# The bus names itself in the environment of the programs it starts.
tr '\0' '\n' <"/proc/$agent_pid/environ" | grep -qx 'DBUS_STARTER_BUS_TYPE=session' ||
  fail "the agent was not started by the session bus"
within 100 setup_shown || fail "the setup window did not open at start"
within 100 has_shown "push button" "Entrar com Google" || { tree names >&2 || true; fail "no Entrar com Google"; }
tree press "Entrar com Google" || fail "Entrar com Google cannot be pressed"
within 100 test -s "$browser/opened" || fail "no sign-in page was opened"
within 50 has_shown "label" "Continue no navegador…" || { tree names >&2; fail "no window waiting for the browser"; }

# --- the browser's callback, through GIO, while every process's command line is read
callback=$(curl -sS --max-time 10 -o /dev/null -D - \
  --data-urlencode "email=ana@vumo.test" --data-urlencode "password=segredo-123" "$origin/mobile/login" |
  sed -n 's/^[Ll]ocation: //p' | tr -d '\r')
[[ $callback == vumoapp://auth\?token=?* ]] || fail "the sign-in page did not return with a token"
token=${callback#vumoapp://auth?token=}
# The token reaches grep in a file: on grep's own command line it would be found.
(umask 077 && printf '%s\n' "$token" >"$TMPDIR/token")
poll() {
  local samples=0
  while [ ! -e "$TMPDIR/stop" ]; do
    grep -lsFf "$TMPDIR/token" /proc/[0-9]*/cmdline >>"$TMPDIR/hits" || true
    samples=$((samples + 1))
  done
  echo "$samples" >"$TMPDIR/samples"
}
poll &
poller=$!
pids+=("$poller")
sleep 0.2
printf '%s' "$callback" | "$gio_open" "$app_id.desktop" || fail "GIO did not open the callback"
question="Entrar como Ana Lima?"
within 100 has_shown "label" "$question" || { tree names >&2; fail "the setup window did not ask «$question»"; }
has_shown "label" "ana@vumo.test" || fail "the setup window does not name the account's e-mail"
sleep 0.2
touch "$TMPDIR/stop"
wait "$poller"
samples=$(cat "$TMPDIR/samples")
[ "$samples" -ge 10 ] || fail "only $samples samples of the command lines"
[ ! -s "$TMPDIR/hits" ] || fail "the token was on a command line: $(sort -u "$TMPDIR/hits" | tr '\n' ' ')"

tree press "Usar esta conta" || fail "Usar esta conta cannot be pressed"
within 100 has_shown "label" "1. Entrar na conta: concluído" || { tree names >&2; fail "step 1 did not say it is done"; }
[ "$(secret-tool lookup service "$app_id" account api_token)" = "$token" ] ||
  fail "the keyring does not hold the callback's token"
[ "$(owner_pid)" = "$agent_pid" ] || fail "another process holds $app_id now"
import -window root "$artefacts/signed-in-through-gio.png"
echo "gio open smoke: ok (the token on no command line in $samples samples)"
