#!/usr/bin/env bash
# The real agent, signed in with a token the service has since expired, on a
# desktop with an XEmbed tray and a stand-in notification service on its
# session bus: the desktop is told once "Sessão expirada. Entre de novo.",
# and the docked icon carries the red badge. The pictures and the calls the
# service got go to ARTEFACT_DIR.
# Usage: attention_smoke.sh BUILD NOTIFICATIONS ARTEFACT_DIR
set -euo pipefail
build=$1 notifications=$2 artefacts=$3
# The sandbox, the service, the desktop, the keyring and the stop by PID.
source "$(dirname "$0")/../../scripts/session.sh"

mkdir -p "$artefacts"
artefacts=$(cd "$artefacts" && pwd)
rm -f "$artefacts"/*.png "$artefacts/calls.txt"
vumo_session_begin "$(mktemp -d "${TMPDIR:-/tmp}/vumo-attention-XXXXXX")"
s=$session_sandbox
vumo_session_service
vumo_session_stream 5
vumo_session_desktop
vumo_session_sign_in
curl -sS --max-time 5 -H 'Content-Type: application/json' \
  --data-binary "$(jq -n --arg token "$session_token" '{$token}')" "$session_origin/_admin/expire" >/dev/null

"$notifications" "$DBUS_SESSION_BUS_ADDRESS" "$artefacts/calls.txt" >"$s/notifications.out" 2>&1 &
vumo_session_started $!
serving() { grep -q ready "$s/notifications.out"; }
within $session_bound serving || session_die "the stand-in notification service did not start"

"$build/bin/vumo" >"$s/agent.out" 2>&1 &
agent_pid=$!
vumo_session_started $agent_pid
docked() { [ -n "$(icon_geometry)" ]; }
within $session_bound docked || session_die "the tray icon did not dock"

told() { grep -q $'^Notify\t0\tVumo\tSessão expirada. Entre de novo.\t' "$artefacts/calls.txt" 2>/dev/null; }
within $session_bound told || session_die "no notice of the expired session: $(cat "$artefacts/calls.txt" 2>/dev/null)"

# Red pixels of the badge in a screenshot of the docked icon.
badged() {
  local ix iy iw ih red
  read -r ix iy iw ih <<<"$(icon_geometry)"
  [ -n "${ih:-}" ] || return 1
  import -window root -crop "${iw}x$ih+$ix+$iy" "$artefacts/docked-attention.png" || return 1
  red=$(convert "$artefacts/docked-attention.png" -alpha off -fuzz 20% -fill white -opaque '#e02f24' \
    -fill black +opaque white -format '%[fx:round(mean*w*h)]' info:)
  [ "$red" -ge 10 ]
}
within $session_bound badged || session_die "the docked icon shows no badge"
import -window root "$artefacts/desktop-attention.png"

# The setup window the start opened, and a second look later: still one notice.
sleep 1
[ "$(grep -c '^Notify' "$artefacts/calls.txt")" = 1 ] ||
  session_die "the expired session was told more than once: $(cat "$artefacts/calls.txt")"
running "$agent_pid" || session_die "the agent died"
cat "$artefacts/calls.txt"
echo "attention smoke: ok"
