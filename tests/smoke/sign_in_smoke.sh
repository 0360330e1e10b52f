#!/usr/bin/env bash
# The browser sign-in of the real agent against the local service, as a
# screen reader sees it, under a virtual display with a tray host, a private
# session bus with the accessibility bus and an unlocked keyring. The
# "browser" is an xdg-open that only notes the page. While the sign-in waits,
# a stranger's callback arrives through a second start, which hands it over
# the session bus (org.freedesktop.Application.Open): the setup window asks
# whose account it is, "Cancelar" keeps the agent signed out and sends that
# account nothing. Then the user's own sign-in, its callback taken from the
# service's sign-in page, confirmed with "Usar esta conta": signed in, the
# token in the keyring, and the phone's days arrive at that account alone.
# Usage: sign_in_smoke.sh AGENT DEVSERVICE FIXTURE APP_ID ARTEFACT_DIR
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)

# shellcheck source=display_helpers.sh
source "$here/display_helpers.sh"
require_tools xvfb-run Xvfb trayer xdotool xwininfo import dbus-run-session gnome-keyring-daemon secret-tool curl jq
require_atspi

if [ "${1:-}" != "--inner" ]; then
  artefacts=$5
  new_sandbox vumo-sign-in
  mkdir -p "$sandbox/tmp"
  # No system bus: the wake and network triggers stay off.
  run_in_a11y_session env TMPDIR="$sandbox/tmp" TZ=UTC \
    DBUS_SYSTEM_BUS_ADDRESS="unix:path=$sandbox/runtime/no-system-bus" \
    xvfb-run -a -s "-screen 0 1280x800x24" bash "$0" --inner "$@"
  exit $?
fi
shift
agent=$1 devservice=$2 fixture=$3 app_id=$4 artefacts=$5

trap cleanup EXIT
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND exited with $?" >&2' ERR

tree() { /usr/bin/python3 "$here/a11y_tree.py" "$@"; }
has_shown() { tree names 2>/dev/null | grep -xF "$1"$'\t'"$2"$'\t'showing >/dev/null; }
not_shown() { ! has_shown "$@"; }

user=ana@vumo.test stranger=bruno@vumo.test password=segredo-123

# --- keyring, service, phone, browser
keyring_up=0
vumo_start_keyring "$TMPDIR/keyring.out" || keyring_up=$?
pids+=("$vumo_keyring_pid")
[ $keyring_up -eq 0 ] || fail "the keyring did not start: $(cat "$TMPDIR/keyring.out")"

"$devservice" --port 0 --db :memory: --admin \
  --account "$user:$password:Ana Lima" --account "$stranger:$password:Bruno Souza" \
  >"$TMPDIR/devservice.out" 2>"$TMPDIR/devservice.err" &
pids+=($!)
within 100 test -s "$TMPDIR/devservice.out" || fail "the service did not start: $(cat "$TMPDIR/devservice.err")"
origin=http://127.0.0.1:$(head -n1 "$TMPDIR/devservice.out")
received() { curl -sS --max-time 5 "$origin/_admin/received"; }
days_of() { received | jq -r --arg email "$1" '[.uploads[] | select(.email == $email) | .date] | unique | .[]'; }
uploads() { received | jq '[.requests[] | select(.path == "/api/usage")] | length'; }
stored_token() { secret-tool lookup service "$app_id" account api_token 2>/dev/null || true; }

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

browser=$(mktemp -d)
opened=$browser/opened
printf '#!/bin/sh\nprintf "%%s\\n" "$1" >>"%s"\n' "$opened" >"$browser/xdg-open"
chmod +x "$browser/xdg-open"
trap 'cleanup; rm -rf "$browser"' EXIT
pages_opened() { { wc -l <"$opened"; } 2>/dev/null || echo 0; }
more_pages_than() { [ "$(pages_opened)" -gt "$1" ]; }

# --- the agent, signed out
start_trayer
PATH="$browser:$PATH" "$agent" >"$TMPDIR/agent.out" 2>&1 &
agent_pid=$!
pids+=("$agent_pid")
within 100 icon_docked || fail "the tray icon did not dock"
within 100 setup_shown || fail "the setup window did not open at start"
within 100 has_shown "push button" "Entrar com Google" || { tree names >&2 || true; fail "no Entrar com Google"; }

# A callback through a second start, as the browser (or any page in it) opens one.
second_start() {
  timeout 20 "$agent" "$1" >>"$TMPDIR/second-start.out" 2>&1 ||
    fail "the second start did not hand its callback over: $(tail -n 5 "$TMPDIR/second-start.out")"
}
sign_in_started() {
  local before
  before=$(pages_opened)
  tree press "Entrar com Google" || fail "Entrar com Google cannot be pressed"
  within 100 more_pages_than "$before" || fail "no sign-in page was opened"
  [ "$(tail -n 1 "$opened")" = "$origin/mobile/login" ] || fail "the page opened was $(tail -n 1 "$opened")"
  within 50 has_shown "label" "Continue no navegador…" || { tree names >&2; fail "no window waiting for the browser"; }
}

# --- a stranger's callback while the user's sign-in waits
sign_in_started
stranger_token=$(curl -sS --max-time 5 -H 'Content-Type: application/json' \
  --data-binary "{\"email\":\"$stranger\"}" "$origin/_admin/token" | jq -r '.token // empty')
[ -n "$stranger_token" ] || fail "the service gave no token for the stranger"
second_start "vumoapp://auth?token=$stranger_token"
question="Entrar como Bruno Souza?"
within 100 has_shown "label" "$question" || {
  tree names >&2
  sleep 3
  fail "the setup window did not ask «$question»; the stranger's account got $(days_of "$stranger" | wc -w) days"
}
has_shown "label" "$stranger" || fail "the stranger's e-mail is not shown under the question"
has_shown "push button" "Usar esta conta" || fail "no Usar esta conta button"
has_shown "push button" "Cancelar" || fail "no Cancelar button"
not_shown "label" "Continue no navegador…" || fail "the window waiting for the browser stayed open"
[ -z "$(stored_token)" ] || fail "the stranger's token was kept before anyone said yes"
import -window "$(setup_window)" "$artefacts/setup-confirm-account.png"

tree press "Cancelar" || fail "Cancelar cannot be pressed"
within 50 not_shown "label" "$question" || fail "the question stayed after Cancelar"
has_shown "label" "1. Entrar na conta: pendente" || { tree names >&2; fail "step 1 is not pending after Cancelar"; }
# Signed out, no pass can start: a few seconds after, still nothing went anywhere.
sleep 3
[ -z "$(stored_token)" ] || fail "the stranger's token was kept"
[ "$(uploads)" = 0 ] || fail "uploads were made after Cancelar: $(days_of "$stranger" | tr '\n' ' ')"
kill -0 "$agent_pid" 2>/dev/null || fail "the agent quit"

# --- the user's own sign-in: the service's page sends the browser back with the token
sign_in_started
callback=$(curl -sS --max-time 10 -o /dev/null -D - \
  --data-urlencode "email=$user" --data-urlencode "password=$password" "$origin/mobile/login" |
  sed -n 's/^[Ll]ocation: //p' | tr -d '\r')
[[ $callback == vumoapp://auth\?token=?* ]] || fail "the sign-in page did not return to the agent with a token"
second_start "$callback"
question="Entrar como Ana Lima?"
within 100 has_shown "label" "$question" || { tree names >&2; fail "the setup window did not ask «$question»"; }
has_shown "label" "$user" || fail "the user's e-mail is not shown under the question"
tree press "Usar esta conta" || fail "Usar esta conta cannot be pressed"
within 100 has_shown "label" "1. Entrar na conta: concluído" || { tree names >&2; fail "step 1 did not say it is done"; }
all_arrived() { [ "$(days_of "$user")" = "$expected" ]; }
within 300 all_arrived || fail "not every day arrived: $(days_of "$user" | tr '\n' ' ')"
[ "$(stored_token)" = "${callback#vumoapp://auth?token=}" ] || fail "the keyring does not hold the user's token"
[ -z "$(days_of "$stranger")" ] || fail "days went to the stranger: $(days_of "$stranger" | tr '\n' ' ')"
# The token is never written out by the agent.
token=${callback#vumoapp://auth?token=}
! grep -rqaF -- "$token" "$HOME/.local/state" "$HOME/.config" "$TMPDIR/agent.out" || fail "the token was written to a file"
import -window root "$artefacts/signed-in.png"
echo "browser sign-in smoke: ok ($(wc -l <<<"$expected") days at $user, none at $stranger)"
