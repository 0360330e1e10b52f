#!/usr/bin/env bash
# The agent's windows under Xfce's window manager on a laptop's 1366x768
# screen, with a panel along the top that the work area leaves out: the setup
# window opens centred, and its frame stays inside the work area whatever it
# shows (first run, a refused token under the open token section, the
# question about a browser sign-in's account); closed during that question it
# opens centred again. The dashboard's window fits the work area, opens
# centred and carries the icon, as the setup window does.
# Usage: window_smoke.sh AGENT DEVSERVICE DASHBOARD_HELPER ARTEFACT_DIR
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
artefacts=$4

# shellcheck source=display_helpers.sh
source "$here/display_helpers.sh"
require_tools xvfb-run Xvfb xfwm4 trayer xdotool xwininfo xprop import dbus-run-session curl jq
require_atspi

if [ "${1:-}" != "--inner" ]; then
  new_sandbox vumo-windows
  run_in_a11y_session xvfb-run -a -s "-screen 0 1366x768x24" bash "$0" --inner "$@"
  exit $?
fi
shift
agent=$1 devservice=$2 helper=$3 artefacts=$4

work=$(mktemp -d)
trap 'cleanup; rm -rf "$work"' EXIT
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND exited with $?" >&2' ERR

tree() { /usr/bin/python3 "$here/a11y_tree.py" "$@"; }
has_shown() { tree names 2>/dev/null | grep -xF "$1"$'\t'"$2"$'\t'showing >/dev/null; }

# --- the window manager, and a panel whose strut the work area leaves out
xfwm4 --compositor=off --sm-client-disable >"$work/xfwm4.out" 2>&1 &
pids+=($!)
wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
within 100 wm_running || fail "xfwm4 did not start: $(cat "$work/xfwm4.out")"
trayer --edge top --align right --widthtype request --height 32 --SetDockType true --SetPartialStrut true \
  >/dev/null 2>&1 &
pids+=($!)
# "x y width height" of the work area, as the window manager gives it.
work_area() { xprop -root _NET_WORKAREA | sed -n 's/.*= //p' | tr -d ',' | awk '{print $1, $2, $3, $4}'; }
strut_taken() { read -r _ ay _ ah <<<"$(work_area)" && [ "${ay:-0}" -ge 32 ] && [ "${ah:-0}" -le 736 ]; }
within 100 strut_taken || fail "the panel's strut is not left out of the work area: $(work_area)"
read -r ax ay aw ah <<<"$(work_area)"

# "x y width height" of a window with the frame the window manager drew around it.
frame_of() {
  local x y w h l r t b
  read -r x y w h < <(xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
    /Width:/ {w=$NF} /Height:/ {h=$NF} END {print x, y, w, h}')
  read -r l r t b < <(xprop -id "$1" _NET_FRAME_EXTENTS | sed -n 's/.*= //p' | tr -d ',')
  echo $((x - ${l:-0})) $((y - ${t:-0})) $((w + ${l:-0} + ${r:-0})) $((h + ${t:-0} + ${b:-0}))
}
framed() { xprop -id "$1" _NET_FRAME_EXTENTS 2>/dev/null | grep -q ' = '; }
inside() {
  local x y w h
  read -r x y w h <<<"$(frame_of "$1")"
  [ "$x" -ge "$ax" ] && [ "$y" -ge "$ay" ] && [ $((x + w)) -le $((ax + aw)) ] && [ $((y + h)) -le $((ay + ah)) ]
}
# Centred in the work area, give or take a title bar the window did not know of yet.
centred() {
  local x y w h dx dy
  read -r x y w h <<<"$(frame_of "$1")"
  dx=$((x + w / 2 - ax - aw / 2)) dy=$((y + h / 2 - ay - ah / 2))
  [ "${dx#-}" -le 2 ] && [ "${dy#-}" -le 20 ]
}
has_icon() { xprop -id "$1" _NET_WM_ICON 2>/dev/null | grep -q '^_NET_WM_ICON(CARDINAL) = '; }
# Stays inside for a while, through the window's own refits.
stays_inside() {
  within 30 inside "$1" || return 1
  sleep 0.5
  inside "$1"
}
where() { echo "frame $(frame_of "$1"), work area $ax $ay $aw $ah"; }

# --- the service, with an account whose name is long, and a browser that opens nothing
"$devservice" --port 0 --db :memory: --admin \
  --account "bruno@vumo.test:segredo-123:Bruno de Souza Albuquerque Cavalcanti" \
  >"$work/devservice.out" 2>"$work/devservice.err" &
pids+=($!)
within 100 test -s "$work/devservice.out" || fail "the service did not start: $(cat "$work/devservice.err")"
origin=http://127.0.0.1:$(head -n1 "$work/devservice.out")
mkdir -p "$XDG_CONFIG_HOME/Vumo"
printf '[General]\nserviceURL=%s\n' "$origin" >"$XDG_CONFIG_HOME/Vumo/VumoMac.conf"
browser=$work/browser
mkdir -p "$browser"
printf '#!/bin/sh\nexit 0\n' >"$browser/xdg-open"
chmod +x "$browser/xdg-open"

# The pointer rests on the screen, off the middle, as after a click in a panel.
xdotool mousemove 1200 20
PATH="$browser:$PATH" "$agent" &
agent_pid=$!
pids+=("$agent_pid")

# --- first run
within 100 setup_shown || fail "the setup window did not open at start"
setup=$(setup_window)
within 50 framed "$setup" || fail "xfwm4 did not frame the setup window"
stays_inside "$setup" || fail "at the first run the setup window is off the work area: $(where "$setup")"
centred "$setup" || fail "the setup window did not open centred: $(where "$setup")"
has_icon "$setup" || fail "the setup window carries no icon"
import -window root "$artefacts/first-run.png"

# --- a refused token under the open token section
within 100 has_shown "push button" "Entrar com Google" || fail "no Entrar com Google"
tree press "Usar o token da página Tempo de tela" || fail "the token disclosure cannot be pressed"
within 30 has_shown "password text" "Token" || fail "no token field"
tree type "Token" "abc-token-errado" || fail "the token field takes no text"
tree press "Usar" || fail "Usar cannot be pressed"
refused="O Vumo não aceitou este token. Copie-o de novo da página Tempo de tela."
within 100 has_shown "label" "$refused" || { tree names >&2; fail "the refused token is not said"; }
stays_inside "$setup" || fail "with the token section and its error the window is off the work area: $(where "$setup")"
import -window root "$artefacts/token-refused.png"

# --- the question about a browser sign-in's account
tree press "Entrar com Google" || fail "Entrar com Google cannot be pressed"
within 50 has_shown "label" "Continue no navegador…" || fail "no window waiting for the browser"
token=$(curl -sS --max-time 5 -H 'Content-Type: application/json' --data-binary '{"email":"bruno@vumo.test"}' \
  "$origin/_admin/token" | jq -r '.token // empty')
[ -n "$token" ] || fail "the service gave no token"
timeout 20 "$agent" "vumoapp://auth?token=$token" || fail "the callback was not handed over"
within 100 has_shown "push button" "Usar esta conta" || { tree names >&2; fail "no question about the account"; }
stays_inside "$setup" || fail "with the question the window is off the work area: $(where "$setup")"
import -window root "$artefacts/confirmation.png"

# --- closed during the question, opened again
xdotool windowfocus --sync "$setup" key Escape
within 50 setup_gone || fail "Escape did not close the setup window"
# A second start opens the panel at the icon, with Configurar… focused, which Enter chooses.
xdotool mousemove 300 600
"$agent" >/dev/null 2>&1 || fail "a second start did not hand over"
within 50 panel_shown || fail "a second start did not open the panel"
xdotool key Return
within 100 setup_shown || fail "the setup window did not open again"
setup=$(setup_window)
within 50 framed "$setup" || fail "xfwm4 did not frame the setup window again"
stays_inside "$setup" || fail "opened again, the setup window is off the work area: $(where "$setup")"
centred "$setup" || fail "opened again, the setup window is not centred: $(where "$setup")"
import -window root "$artefacts/opened-again.png"

# --- the dashboard, started the way the agent starts it, with no address
start_empty_dashboard "$helper"
dashboard_framed() { framed "$(dashboard_window)"; }
within 300 dashboard_framed || fail "no framed dashboard window at least 900 px wide appeared"
dashboard=$(dashboard_window)
stays_inside "$dashboard" || fail "the dashboard's window is off the work area: $(where "$dashboard")"
centred "$dashboard" || fail "the dashboard did not open centred: $(where "$dashboard")"
has_icon "$dashboard" || fail "the dashboard's window carries no icon"
import -window root "$artefacts/dashboard.png"
exec 9>&-
echo "window smoke: ok"
