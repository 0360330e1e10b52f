#!/usr/bin/env bash
# The real agent as a Wayland client of a headless weston, with a panel's
# StatusNotifierWatcher on a private session bus, read through AT-SPI.
# Wayland lets no client put a popup at a point of the screen, so the
# panel's popup landed far from the icon; here activating the item opens the
# panel as a normal window, titled "Vumo" and placed by the compositor, with
# the panel's commands. Its "Sair do Vumo" ends the agent. Then, with no
# panel at all, the same window opens by itself after the wait for a tray and
# says why. The compositor's pictures go to the artefact folder.
# Usage: wayland_smoke.sh AGENT STAND_IN ARTEFACT_DIR
set -euo pipefail

agent=$1
stand_in=$2
artefacts=$3
here=$(cd "$(dirname "$0")" && pwd)

# shellcheck source=display_helpers.sh
source "$here/display_helpers.sh"
require_tools weston weston-screenshooter dbus-run-session dbus-send
require_atspi
if ! compgen -G "/usr/lib/*/qt6/plugins/platforms/libqwayland-*.so" >/dev/null; then
  echo "FAIL: missing Qt's Wayland client (install qt6-wayland from scripts/deps)" >&2
  exit 1
fi

if [ "${4:-}" != "--inner" ]; then
  new_sandbox vumo-wayland
  rm -f "$artefacts"/item.txt
  run_in_a11y_session bash "$0" "$agent" "$stand_in" "$artefacts" --inner
  exit $?
fi

trap cleanup EXIT
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND exited with $?" >&2' ERR

tree() { /usr/bin/python3 "$here/a11y_tree.py" "$@"; }
has_shown() { tree names 2>/dev/null | grep -xF "$1"$'\t'"$2"$'\t'showing >/dev/null; }
agent_gone() { ! kill -0 "$agent_pid" 2>/dev/null; }
watcher_up() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
    string:org.kde.StatusNotifierWatcher 2>/dev/null | grep -q "boolean true"
}
# The compositor's picture; weston-screenshooter names its file by the time.
screenshot() {
  local shots
  shots=$(mktemp -d)
  (cd "$shots" && weston-screenshooter) && mv "$shots"/wayland-screenshot-*.png "$artefacts/$1"
  rm -rf "$shots"
}

weston --backend=headless-backend.so --use-pixman --width=1280 --height=800 --socket=vumo-wayland \
  --debug --idle-time=0 --log="$artefacts/weston.log" &
pids+=("$!")
export WAYLAND_DISPLAY=vumo-wayland QT_QPA_PLATFORM=wayland
within 100 test -S "$XDG_RUNTIME_DIR/vumo-wayland" || fail "weston did not start"

"$stand_in" "$artefacts" none stay &
stand_in_pid=$!
pids+=("$stand_in_pid")
within 100 watcher_up || fail "the stand-in panel did not come up"

"$agent" &
agent_pid=$!
pids+=("$agent_pid")
within 150 test -s "$artefacts/item.txt" || fail "the item never registered with the panel"
service=$(sed -n 's/^service=//p' "$artefacts/item.txt")
# Signed out, the setup window opens first, as on every desktop.
within 100 has_shown "label" "1. Entrar na conta: pendente" || { tree names >&2 || true; fail "no setup window"; }
has_shown "push button" "Sair do Vumo" && fail "the panel was open before the item was activated"

# A panel's click: the item hears where, but no popup can be put there.
dbus-send --session --type=method_call --dest="$service" /StatusNotifierItem \
  org.kde.StatusNotifierItem.Activate int32:1270 int32:14
within 100 has_shown "push button" "Sair do Vumo" || {
  screenshot failure.png || true
  tree names >&2
  fail "activating the item opened no panel window"
}
holder=$(tree window-of "Sair do Vumo")
[ "$holder" = "frame"$'\t'"Vumo" ] || fail "the panel is in «$holder», not a window titled Vumo"
has_shown "push button" "Configurar…" || fail "the panel's window has no Configurar…"
# A tray is there: the window does not say that icons are missing.
if tree names | grep $'^label\tEsta área de trabalho' >/dev/null; then fail "the window says there is no tray"; fi
sleep 0.5
screenshot wayland-panel.png || fail "no picture from the compositor"

tree press "Sair do Vumo" || fail "Sair do Vumo cannot be pressed"
within 100 agent_gone || fail "Sair do Vumo did not end the agent"
status=0
wait "$agent_pid" || status=$?
[ "$status" -eq 0 ] || fail "the agent ended with status $status"

# No panel at all (GNOME without its tray extension): after the wait for a
# tray the same window opens by itself and says why.
kill "$stand_in_pid"
wait "$stand_in_pid" 2>/dev/null || true
within 100 bash -c '! dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
  org.freedesktop.DBus.NameHasOwner string:org.kde.StatusNotifierWatcher | grep -q "boolean true"' ||
  fail "the stand-in panel did not go"
"$agent" &
agent_pid=$!
pids+=("$agent_pid")
within 300 has_shown "push button" "Sair do Vumo" || { tree names >&2 || true; fail "no window after the wait"; }
tree names | grep $'^label\tEsta área de trabalho não mostra ícones na bandeja\..*\tshowing$' >/dev/null ||
  fail "the window does not say that this desktop shows no tray icons"
sleep 0.5
screenshot wayland-no-tray.png || fail "no picture from the compositor"
tree press "Sair do Vumo" || fail "Sair do Vumo cannot be pressed"
within 100 agent_gone || fail "Sair do Vumo did not end the agent"
echo "wayland smoke: ok"
