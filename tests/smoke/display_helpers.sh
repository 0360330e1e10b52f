# Shell helpers for the tests that drive the real agent under a virtual
# display with trayer as the tray host. The functions that look at windows
# need agent_pid, artefacts and the pids array the caller's cleanup stops.

# The private session's folders, environment and keyring are the scripts' own.
# shellcheck source=../../scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"

# What the test started, by PID; cleanup stops them (set it as the EXIT trap).
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}

# Ends the test unless every named program is installed.
require_tools() {
  local missing=() tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || missing+=("$tool")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "FAIL: missing ${missing[*]} (install them from scripts/deps)" >&2
    exit 1
  fi
}

# A fresh artefact folder, and a private home and runtime folder in $sandbox
# that go when the script ends.
new_sandbox() {
  mkdir -p "$artefacts"
  rm -f "$artefacts"/*.png
  sandbox=$(mktemp -d "${TMPDIR:-/tmp}/$1-XXXXXX")
  trap 'rm -rf "$sandbox"' EXIT
  vumo_private_folders "$sandbox"
}

# Writes to $1 the configuration of a private session bus listening in
# $sandbox/runtime that starts nothing on demand (no keyring, no real portal)
# but the services in the folder $2, if given.
write_bus_conf() {
  local conf=$1 services=${2:-}
  {
    echo '<busconfig>'
    echo '  <type>session</type>'
    echo "  <listen>unix:dir=$sandbox/runtime</listen>"
    echo '  <auth>EXTERNAL</auth>'
    if [ -n "$services" ]; then echo "  <servicedir>$services</servicedir>"; fi
    echo '  <policy context="default">'
    echo '    <allow send_destination="*" eavesdrop="true"/>'
    echo '    <allow eavesdrop="true"/>'
    echo '    <allow own="*"/>'
    echo '  </policy>'
    echo '</busconfig>'
  } >"$conf"
}

# The accessibility bus's launcher and a screen reader's library; the tests
# that read the agent through AT-SPI end here without them.
atspi_launcher=/usr/share/dbus-1/services/org.a11y.Bus.service
require_atspi() {
  if [ ! -f "$atspi_launcher" ] || ! /usr/bin/python3 -c 'import pyatspi' 2>/dev/null; then
    echo "FAIL: missing at-spi2-core or python3-pyatspi (install them from scripts/deps)" >&2
    exit 1
  fi
}

# Runs "$@" in the sandbox's home, with no display of the caller's, on a
# private session bus that can start the accessibility bus and nothing else:
# no secret store (the agent starts signed out) and no keyring prompt.
run_in_a11y_session() {
  mkdir -p "$sandbox/services"
  cp "$atspi_launcher" "$sandbox/services/"
  write_bus_conf "$sandbox/bus.conf" "$sandbox/services"
  vumo_private_env "$sandbox" QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 \
    timeout 240 dbus-run-session --config-file="$sandbox/bus.conf" -- "$@"
}

fail() {
  echo "FAIL: $*" >&2
  import -window root "$artefacts/failure.png" 2>/dev/null || true
  xwininfo -root -tree >&2 || true
  exit 1
}

# Polls a command for up to $1 tenths of a second.
within() {
  local tenths=$1
  shift
  for _ in $(seq "$tenths"); do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  return 1
}

start_trayer() {
  trayer --edge top --align right --widthtype request --height 32 --SetDockType true >/dev/null 2>&1 &
  trayer_pid=$!
  pids+=("$trayer_pid")
  within 100 bash -c 'xwininfo -root -tree | grep -q "(\"panel\" \"trayer\")"' || fail "trayer did not start"
}

# The docked icon: a "Vumo" window nested below trayer's panel. Prints
# "x y width height" in root coordinates.
icon_geometry() {
  xwininfo -root -tree | awk '
    /\("panel" "trayer"\)/ { inside = 1; depth = match($0, /[^ ]/); next }
    inside && match($0, /[^ ]/) <= depth { inside = 0 }
    inside && /"Vumo": \("vumo" "Vumo"\)/ {
      for (i = 1; i <= NF; i++) if ($i ~ /^[0-9]+x[0-9]+\+/) size = $i; else if ($i ~ /^\+-?[0-9]+\+-?[0-9]+$/) at = $i
      split(size, s, /[x+]/); split(at, a, /\+/)
      print a[2], a[3], s[1], s[2]; exit }'
}

# Top-level windows of the agent with the given width, visible ones only.
agent_windows_of_width() {
  local width=$1 id
  for id in $(xdotool search --onlyvisible --pid "$agent_pid" 2>/dev/null); do
    if xwininfo -id "$id" | grep -q "Width: $width\$"; then echo "$id"; fi
  done
}

setup_window() { agent_windows_of_width 460 | head -n1; }
panel_window() { { agent_windows_of_width 280; agent_windows_of_width 282; } | head -n1; }

# Conditions for within, evaluated afresh on every poll.
icon_docked() { [ -n "$(icon_geometry)" ]; }
setup_shown() { [ -n "$(setup_window)" ]; }
setup_gone() { [ -z "$(setup_window)" ]; }
panel_shown() { [ -n "$(panel_window)" ]; }
panel_gone() { [ -z "$(panel_window)" ]; }

click_icon() {
  local ix iy iw ih
  read -r ix iy iw ih <<<"$(icon_geometry)"
  xdotool mousemove $((ix + iw / 2)) $((iy + ih / 2)) click 1
}

# Starts the dashboard helper with no address, as the agent starts it: its
# input stays open on fd 9, and closing fd 9 ends it. Sets helper_pid.
start_empty_dashboard() {
  local fifo
  fifo=$(mktemp -u "${TMPDIR:-/tmp}/vumo-dashboard-in-XXXXXX")
  mkfifo "$fifo"
  "$1" <"$fifo" &
  helper_pid=$!
  pids+=("$helper_pid")
  exec 9>"$fifo"
  rm -f "$fifo"
  echo >&9
}

# The dashboard's top-level window: visible, titled, and at least 900 px wide
# (the engine maps small helper windows of its own under the same title, which
# come and go and carry no class).
dashboard_window() {
  local id width
  for id in $(xdotool search --onlyvisible --name '^Painel do Vumo$' 2>/dev/null || true); do
    width=$(xwininfo -id "$id" 2>/dev/null | sed -n 's/^ *Width: //p' || true)
    [ "${width:-0}" -ge 900 ] && echo "$id" && return 0
  done
  return 1
}
