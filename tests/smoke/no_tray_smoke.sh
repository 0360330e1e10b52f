#!/usr/bin/env bash
# The real agent on a desktop that shows no tray icons (no XEmbed tray, no
# StatusNotifierWatcher), read through AT-SPI: after the wait for a tray,
# the panel's window says that the icons are missing and holds the panel's
# status and commands. Closed, a second start of the agent brings it back
# (over the session bus: org.freedesktop.Application.Activate), and its
# "Sair do Vumo" ends the agent.
# Usage: no_tray_smoke.sh AGENT ARTEFACT_DIR
set -euo pipefail

agent=$1
artefacts=$2
here=$(cd "$(dirname "$0")" && pwd)

# shellcheck source=display_helpers.sh
source "$here/display_helpers.sh"
require_tools xvfb-run Xvfb xdotool xwininfo import dbus-run-session
require_atspi

if [ "${1:-}" != "--inner" ]; then
  new_sandbox vumo-no-tray
  run_in_a11y_session xvfb-run -a -s "-screen 0 1280x800x24" bash "$0" --inner "$agent" "$artefacts"
  exit $?
fi
shift
agent=$1
artefacts=$2

trap cleanup EXIT
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND exited with $?" >&2' ERR

tree() { /usr/bin/python3 "$here/a11y_tree.py" "$@"; }
has_shown() { tree names 2>/dev/null | grep -xF "$1"$'\t'"$2"$'\t'showing >/dev/null; }
note_shown() {
  tree names 2>/dev/null | grep $'^label\tEsta área de trabalho não mostra ícones na bandeja\\..*\tshowing$' >/dev/null
}
agent_gone() { ! kill -0 "$agent_pid" 2>/dev/null; }

"$agent" &
agent_pid=$!
pids+=("$agent_pid")
# Signed out, the setup window opens as always; closed, it leaves nothing.
within 100 setup_shown || fail "the setup window did not open at start"
xdotool windowfocus --sync "$(setup_window)" key Escape
within 50 setup_gone || fail "Escape did not close the setup window"

# The agent waits ten seconds for a tray, then shows the panel's window.
within 300 has_shown "push button" "Sair do Vumo" || { tree names >&2 || true; fail "no Sair do Vumo after the wait"; }
note_shown || { tree names >&2; fail "the window does not say that this desktop shows no tray icons"; }
has_shown "label" "Entre na sua conta para enviar o tempo de tela do iPhone." || fail "the window shows no status"
has_shown "push button" "Configurar…" || fail "the window has no Configurar…"
holder=$(tree window-of "Sair do Vumo")
[ "$holder" = "frame"$'\t'"Vumo" ] || fail "Sair do Vumo is in «$holder», not a window titled Vumo"
sleep 0.3
import -window root "$artefacts/no-tray-window.png"
window=$(panel_window)
[ -n "$window" ] || fail "the panel's window is not 280 px wide"
[ "$(xdotool getwindowname "$window")" = "Vumo" ] || fail "the window is not titled Vumo"

# Closed, a second start of the agent brings it back and ends at once.
xdotool windowfocus --sync "$window" key Escape
within 50 panel_gone || fail "Escape did not close the panel's window"
timeout 20 "$agent" || fail "the second start did not hand over"
within 50 panel_shown || fail "a second start did not bring the window back"
within 50 has_shown "push button" "Sair do Vumo" || fail "the window came back without Sair do Vumo"

# Its Sair do Vumo ends the agent.
tree press "Sair do Vumo" || fail "Sair do Vumo cannot be pressed"
within 100 agent_gone || fail "Sair do Vumo did not end the agent"
status=0
wait "$agent_pid" || status=$?
[ "$status" -eq 0 ] || fail "the agent ended with status $status"
echo "no-tray smoke: ok"
