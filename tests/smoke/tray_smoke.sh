#!/usr/bin/env bash
# The real agent under a virtual display with a tray host: the icon docks, a
# click on it opens the panel, "Configurar…" opens the setup window titled
# "Vumo", the icon docks again after the tray host restarts, and it docks in
# a tray that starts after the agent. Screenshots
# go to the artefact folder.
# The dashboard helper, started the way the agent starts it, exits when its
# window closes. Both programs' windows carry the window class the desktop
# entry names, so desktops group them under the agent's entry.
# Usage: tray_smoke.sh AGENT ARTEFACT_DIR DASHBOARD_HELPER DESKTOP_ENTRY
set -euo pipefail

agent=$1
artefacts=$2
helper=$3
entry=$4

# shellcheck source=display_helpers.sh
source "$(dirname "$0")/display_helpers.sh"
require_tools xvfb-run Xvfb trayer xdotool xwininfo xprop import

if [ "${1:-}" != "--inner" ]; then
  new_sandbox vumo-smoke
  # A private user with no secret store: the agent starts signed out.
  vumo_private_env "$sandbox" DBUS_SESSION_BUS_ADDRESS=disabled: \
    timeout 240 xvfb-run -a -s "-screen 0 1280x800x24" bash "$0" --inner "$agent" "$artefacts" "$helper" "$entry"
  exit $?
fi
shift
agent=$1
artefacts=$2
helper=$3
entry=$4
window_class=$(sed -n 's/^StartupWMClass=//p' "$entry")

trap cleanup EXIT
# Whatever stops the script says where.
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND exited with $?" >&2' ERR

# The class part of a window's WM_CLASS.
class_of() { xprop -id "$1" WM_CLASS | sed -n 's/.*= ".*", "\(.*\)"$/\1/p'; }

start_trayer
"$agent" &
agent_pid=$!
pids+=("$agent_pid")

within 100 icon_docked || fail "the tray icon did not dock"
read -r ix iy iw ih <<<"$(icon_geometry)"
echo "icon docked at $ix,$iy ${iw}x$ih"
# trayer's light panel around the icon: the mark is dark there.
sleep 0.3
import -window root -crop "${iw}x$ih+$ix+$iy" "$artefacts/tray-light-panel.png"

# Signed out, the setup window opens by itself half a second after the icon.
within 100 setup_shown || fail "the setup window did not open at start"
sleep 0.5
import -window root "$artefacts/setup-signed-out.png"
setup=$(setup_window)
[ "$(xdotool getwindowname "$setup")" = "Vumo" ] || fail "setup window title is not Vumo"
[ -n "$window_class" ] || fail "the desktop entry names no StartupWMClass"
[ "$(class_of "$setup")" = "$window_class" ] ||
  fail "the setup window's class is '$(class_of "$setup")', not the entry's '$window_class'"

# Close it from the keyboard, then open the panel from the icon.
xdotool windowfocus --sync "$setup" key --clearmodifiers ctrl+w
within 50 setup_gone || fail "ctrl+w did not close the setup window"

xdotool mousemove $((ix + iw / 2)) $((iy + ih / 2)) click 1
within 50 panel_shown || fail "a click on the icon did not open the panel"
sleep 0.3
import -window root "$artefacts/panel-signed-out.png"
panel=$(panel_window | head -n1)
eval "$(xdotool getwindowgeometry --shell "$panel")"
echo "panel at $X,$Y ${WIDTH}x$HEIGHT"
[ "$Y" -ge $((iy + ih)) ] || fail "the panel does not open under the icon"
[ $((X + WIDTH)) -le 1280 ] || fail "the panel runs off the screen"

# Signed out, the first command of the panel is "Configurar…", and it has the focus.
xdotool key space
within 50 setup_shown || fail "Configurar… did not open the setup window"
within 20 panel_gone || fail "the panel stayed open after a command"
setup=$(setup_window)
[ "$(xdotool getwindowname "$setup")" = "Vumo" ] || fail "setup window title is not Vumo"
sleep 0.3
import -window root "$artefacts/setup-from-panel.png"

# Asking again leaves one setup window.
xdotool mousemove $((ix + iw / 2)) $((iy + ih / 2)) click 1
within 50 panel_shown || fail "the panel did not open a second time"
xdotool key space
sleep 0.5
kill -0 "$agent_pid" || fail "the agent died after the second open"
[ "$(agent_windows_of_width 460 | wc -l)" -eq 1 ] || fail "a second setup window appeared"

# The tray host restarts: the icon docks again.
kill "$trayer_pid"
wait "$trayer_pid" 2>/dev/null || true
start_trayer
within 100 icon_docked || fail "the icon did not dock again after the tray host restarted"
import -window root "$artefacts/after-tray-restart.png"
kill -0 "$agent_pid" || fail "the agent died"

# The helper with no address: an empty page, and closing its window ends it.
start_empty_dashboard "$helper"
dashboard_shown() { dashboard_window >/dev/null; }
within 300 dashboard_shown || fail "no dashboard window at least 900 px wide appeared"
# The engine may map its window again as the page loads: look it up afresh.
dashboard_class() {
  local id
  id=$(dashboard_window) || return 1
  [ "$(class_of "$id")" = "$window_class" ]
}
within 20 dashboard_class ||
  fail "the dashboard's class is '$(class_of "$(dashboard_window || true)")', not the entry's '$window_class'"
# Both carry the agent's icon themselves, for window managers that draw what a window carries.
has_icon() { xprop -id "$1" _NET_WM_ICON 2>/dev/null | grep -q '^_NET_WM_ICON(CARDINAL) = '; }
has_icon "$setup" || fail "the setup window carries no icon"
dashboard_has_icon() { has_icon "$(dashboard_window)"; }
within 20 dashboard_has_icon || fail "the dashboard's window carries no icon"
import -window root "$artefacts/dashboard-empty.png"
# The page takes the keyboard focus once clicked; the window's Close key then ends the helper.
close_dashboard() {
  xdotool mousemove 600 400 click 1 2>/dev/null || true
  xdotool key --clearmodifiers ctrl+w 2>/dev/null || true
  sleep 0.3
  ! kill -0 "$helper_pid" 2>/dev/null
}
within 30 close_dashboard || fail "the dashboard helper did not exit when its window closed"
exec 9>&-

# A tray that starts after the agent, as a panel at login: the icon docks
# once it is there.
kill "$trayer_pid"
wait "$trayer_pid" 2>/dev/null || true
kill -TERM "$agent_pid"
wait "$agent_pid" 2>/dev/null || true
"$agent" &
agent_pid=$!
pids+=("$agent_pid")
sleep 3
kill -0 "$agent_pid" || fail "the agent ended with no tray host"
start_trayer
within 100 icon_docked || fail "the icon did not dock in a tray that started after the agent"
echo "tray smoke: ok"
