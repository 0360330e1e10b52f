#!/usr/bin/env bash
# The docked icon must read on XEmbed trays whatever colour they are tinted:
# trayer tinted black, dark grey and light grey, each with the agent's icon
# docked in it. The contrast between the mark and the panel is measured from
# a screenshot of the docked icon and must be at least 3, for the mark's body
# too, not only for an edge drawn round it. The tray menu's
# status line is measured the same way against the menu and must read as
# text does (4.5), and choosing it opens the panel. The figures go to
# ARTEFACT_DIR/contrast.txt, the pictures beside them.
# Usage: tray_contrast_smoke.sh AGENT MEASURE ARTEFACT_DIR
set -euo pipefail

agent=$1
measure=$2
artefacts=$3

# shellcheck source=display_helpers.sh
source "$(dirname "$0")/display_helpers.sh"
require_tools xvfb-run Xvfb trayer xwininfo xdotool import

if [ "${4:-}" != "--inner" ]; then
  new_sandbox vumo-contrast
  rm -f "$artefacts/contrast.txt"
  # A private user with no session bus: XEmbed is the only tray there is.
  vumo_private_env "$sandbox" DBUS_SESSION_BUS_ADDRESS=disabled: env -u XDG_CURRENT_DESKTOP \
    timeout 200 xvfb-run -a -s "-screen 0 1280x800x24" bash "$0" "$agent" "$measure" "$artefacts" --inner
  exit $?
fi

trap cleanup EXIT

# One figure of the measure's line: "figure body" of "panel=#000000 contrast=9.1 body=8.7".
figure() { sed -n "s/.* $1=\([0-9.]*\).*/\1/p" <<<"$figures"; }

# trayer draws its tint over the root window's picture: a plain root keeps
# the panel one colour.
start_tinted_trayer() {
  trayer --edge top --align right --widthtype request --height 32 --SetDockType true \
    --transparent true --alpha 0 --tint "$1" >/dev/null 2>&1 &
  trayer_pid=$!
  pids+=("$trayer_pid")
  within 100 bash -c 'xwininfo -root -tree | grep -q "(\"panel\" \"trayer\")"' || fail "trayer did not start"
}

"$agent" &
agent_pid=$!
pids+=("$agent_pid")

failed=0
for tint in 000000 303030 f0f0f0; do
  start_tinted_trayer "0x$tint"
  within 100 icon_docked || fail "the icon did not dock in a tray tinted #$tint"
  # The icon's window: the mark on the panel's background, which its edge
  # shows. Taken again until the icon has painted over the tray's background
  # (a busy machine may take a while), for at most ten seconds.
  measured() {
    local ix iy iw ih
    read -r ix iy iw ih <<<"$(icon_geometry)"
    [ -n "${ih:-}" ] || return 1
    import -window root -crop "${iw}x$ih+$ix+$iy" "$artefacts/docked-on-$tint.png" || return 1
    figures=$("$measure" "$artefacts/docked-on-$tint.png") || return 1
    contrast=$(figure contrast) body=$(figure body)
    awk -v c="$contrast" -v b="$body" 'BEGIN { exit !(c >= 3 && b >= 3) }'
  }
  figures="" contrast="" body=""
  if ! within 100 measured; then
    echo "FAIL: on a tray tinted #$tint the mark reads at ${contrast:-unmeasured}, its body at ${body:-unmeasured}; both must be 3" >&2
    failed=1
  fi
  echo "tint=#$tint $figures" | tee -a "$artefacts/contrast.txt"
  kill "$trayer_pid"
  wait "$trayer_pid" 2>/dev/null || true
done
# The tray menu's status lines, as read on trayer's own menu: each line in
# full, at the contrast of text. The first row is measured against the menu's
# background from a screenshot of the menu.
start_trayer
within 100 icon_docked || fail "the icon did not dock in an untinted tray"
# The agent's top-level window that Qt maps for the open menu.
menu_window() {
  local id
  for id in $(xdotool search --onlyvisible --pid "$agent_pid" 2>/dev/null); do
    if xwininfo -id "$id" | grep -q "Override Redirect State: yes"; then
      local width
      width=$(xwininfo -id "$id" | sed -n 's/^ *Width: //p')
      [ "${width:-0}" -ge 100 ] && echo "$id" && return 0
    fi
  done
  return 1
}
menu_shown() { menu_window >/dev/null; }
# A click that comes just after the icon docked may find it not yet listening: click again.
open_menu() {
  local ix iy iw ih
  menu_shown && return 0
  read -r ix iy iw ih <<<"$(icon_geometry)"
  xdotool mousemove $((ix + iw / 2)) $((iy + ih / 2)) click 3
  within 10 menu_shown
}
within 5 open_menu || fail "a right click on the icon did not open the menu"
# The pointer off the menu, so no row is drawn highlighted.
xdotool mousemove 20 700
sleep 0.5
menu=$(menu_window)
eval "$(xdotool getwindowgeometry --shell "$menu")"
import -window root "$artefacts/tray-menu-signed-out.png"
# The first row, inside the menu's frame: its background all round the text.
import -window root -crop "$((WIDTH - 8))x20+$((X + 4))+$((Y + 3))" "$artefacts/tray-menu-first-row.png"
figures=$("$measure" "$artefacts/tray-menu-first-row.png")
echo "menu status row: ${figures% body=*}" | tee -a "$artefacts/contrast.txt"
contrast=$(figure contrast)
awk -v c="$contrast" 'BEGIN { exit !(c >= 4.5) }' ||
  fail "the menu's status line reads at $contrast against its background, under 4.5"
# The row opens the panel, where the status is in full.
xdotool mousemove $((X + WIDTH / 2)) $((Y + 12)) click 1
within 50 panel_shown || fail "choosing the status line did not open the panel"

kill -0 "$agent_pid" || fail "the agent died"
[ "$failed" -eq 0 ] || exit 1
echo "tray contrast smoke: ok"
