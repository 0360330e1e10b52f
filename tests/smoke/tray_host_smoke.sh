#!/usr/bin/env bash
# A panel that starts after the agent, as at login: the agent runs with no
# tray host at all for three seconds, then a StatusNotifierWatcher (with a
# dark settings portal) comes up. The item must register with it, with the
# status line in its tooltip and pixmaps. On a desktop whose host draws what
# it is given (Xfce's, waybar's), the item carries no icon name, so the host
# draws the pixmaps, and they read on the dark panel; on Plasma, whose host
# recolours symbolic icons, it is named after the installed symbolic icon.
# A desktop without a portal whose GTK theme is dark (Xfce's Adwaita-dark,
# from its XSETTINGS daemon or in settings.ini) gets the light mark too. On the hosts that draw the pixmaps
# the mark's body, not only an edge round it, reads on the dark panel.
# The panel pictures and figures go to the artefact folder.
# Usage: tray_host_smoke.sh AGENT STAND_IN ICON_DATA_DIR ARTEFACT_DIR
set -euo pipefail
# shellcheck source=display_helpers.sh
source "$(dirname "$0")/display_helpers.sh"

agent=$1
stand_in=$2
icons=$3
artefacts=$4

for tool in xvfb-run Xvfb dbus-run-session xsettingsd; do
  command -v "$tool" >/dev/null || {
    echo "FAIL: missing $tool (install it from scripts/deps)" >&2
    exit 1
  }
done

if [ "${5:-}" != "--inner" ]; then
  new_sandbox vumo-sni
  rm -f "$artefacts"/item.txt
  # A bus that starts nothing on demand: no keyring, no real portal, only
  # what this script runs.
  write_bus_conf "$sandbox/bus.conf"
  # A private user and session bus, no secret store: the agent starts signed out.
  vumo_private_env "$sandbox" \
    XDG_DATA_DIRS="$icons:/usr/local/share:/usr/share" \
    timeout 120 xvfb-run -a -s "-screen 0 1280x800x24" \
    dbus-run-session --config-file="$sandbox/bus.conf" -- bash "$0" "$agent" "$stand_in" "$icons" "$artefacts" --inner
  exit $?
fi

trap cleanup EXIT

# One panel start, with the agent on the named desktop ("" for one that says
# nothing), and the portal's dark scheme or (gtk-dark) GTK's dark theme
# alone; the third argument names the artefact folder.
round() {
  local desktop=$1 scheme=${2:-dark} out="$artefacts/${3:-${1:-plain}${2:+-$2}}"
  mkdir -p "$out"
  rm -f "$out/item.txt"
  XDG_CURRENT_DESKTOP=$desktop "$agent" &
  agent_pid=$!
  pids+=("$agent_pid")
  sleep 3
  kill -0 "$agent_pid" || fail "the agent ended before any tray host appeared"

  "$stand_in" "$out" "$scheme" &
  host_pid=$!
  pids+=("$host_pid")
  for _ in $(seq 150); do
    [ -s "$out/item.txt" ] && break
    sleep 0.1
  done
  [ -s "$out/item.txt" ] || fail "the item never registered with a watcher that started after the agent"
  echo "desktop '${desktop}':"
  cat "$out/item.txt"

  field() { sed -n "s/^$1=//p" "$out/item.txt"; }
  case "$(field ToolTip)" in
    *"Entre na sua conta para enviar o tempo de tela do iPhone."*) ;;
    *) fail "the tooltip does not carry the status line: $(field ToolTip)" ;;
  esac
  [ "$(field pixmaps)" -ge 1 ] || fail "no pixmaps for hosts that draw them"
  if [ "$desktop" = KDE ]; then
    [ "$(field IconName)" = "app.vumo.Agent-symbolic" ] ||
      fail "on Plasma the IconName is '$(field IconName)', not the symbolic icon"
  else
    [ -z "$(field IconName)" ] ||
      fail "a host that does not recolour got the IconName '$(field IconName)' and draws it in its fixed grey"
    awk -v c="$(field contrast)" 'BEGIN { exit !(c >= 4.5) }' ||
      fail "the item's contrast on the dark panel is $(field contrast), under 4.5"
    awk -v c="$(field body)" 'BEGIN { exit !(c >= 3) }' ||
      fail "the mark's body on the dark panel reads at $(field body), under 3"
  fi
  kill -0 "$agent_pid" || fail "the agent died"
  kill "$agent_pid"
  wait "$agent_pid" 2>/dev/null || true
  wait "$host_pid" 2>/dev/null || true
}

round ""
round KDE
mkdir -p "$XDG_CONFIG_HOME/gtk-3.0"
printf '[Settings]\ngtk-theme-name=Adwaita-dark\n' >"$XDG_CONFIG_HOME/gtk-3.0/settings.ini"
round "" gtk-dark
rm -f "$XDG_CONFIG_HOME/gtk-3.0/settings.ini"
# The same theme from an XSETTINGS daemon alone, as xfsettingsd serves it.
printf 'Net/ThemeName "Adwaita-dark"\n' >"$XDG_RUNTIME_DIR/xsettingsd.conf"
xsettingsd --config="$XDG_RUNTIME_DIR/xsettingsd.conf" >/dev/null 2>&1 &
pids+=("$!")
# Whether the daemon or the agent is up first, the agent reads it: a daemon
# that comes later announces itself.
round "" gtk-dark xsettings
echo "tray host smoke: ok"
