#!/usr/bin/env bash
# The README's way of bringing the stream from a Mac: the copy unit's own
# commands, run as systemd would run them, with ssh standing in for the Mac
# (it runs the remote command in a sandbox home that biome-fixture wrote).
# The agent's reader must then see in this home what it sees on the Mac, after
# the first copy and after the Mac's folder changed.
# Usage: biome_copy.sh BIOME_FIXTURE VUMO_INSPECT UNIT_FILE
set -euo pipefail
fixture=$1 inspect=$2 unit=$3
command -v rsync >/dev/null || { echo "rsync is missing (scripts/deps lists it)" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/vumo-biome-copy-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/home/.config"
cat >"$work/bin/ssh" <<'SSH'
#!/usr/bin/env bash
# ssh [-o OPTION]... HOST COMMAND...: the command runs in the Mac's home.
while [ $# -gt 0 ]; do
  case $1 in -o | -l | -p) shift 2 ;; -*) shift ;; *) break ;; esac
done
shift
cd "$FAKE_MAC_HOME" && exec sh -c "$*"
SSH
chmod +x "$work/bin/ssh"
export PATH="$work/bin:$PATH" FAKE_MAC_HOME="$work/mac"
echo "MAC=usuario@mac.local" >"$work/home/.config/vumo-biome-copy.env"

copy() {
  # The unit's ExecStart lines, with the specifier and the variable systemd fills in.
  local line
  grep '^ExecStart=' "$unit" | sed 's/^ExecStart=//' | while IFS= read -r line; do
    line=${line//%h/$work/home}
    line=${line//\$\{MAC\}/usuario@mac.local}
    eval "$line"
  done
}
same() {
  local what
  diff <("$inspect" devices --home "$work/mac") <("$inspect" devices --home "$work/home")
  for id in $(jq -r '.devices[].id' "$work/mac/biome-fixture.json"); do
    what=$("$inspect" events --device "$id" --home "$work/mac")
    [ "$(jq 'length' <<<"$what")" -gt 0 ] || { echo "no events for $id on the Mac" >&2; exit 1; }
    diff <(echo "$what") <("$inspect" events --device "$id" --home "$work/home")
  done
}

"$fixture" --home "$work/mac" --days 3 --watch --mac >/dev/null
copy
same
# The Mac mirrors more, and a device's files change: the next copy follows
# (a second later, so that the stream files' times differ as real writes' do).
sleep 1
"$fixture" --home "$work/mac" --days 5 --seed 2 --watch --replace >/dev/null
copy
same
echo "the copy unit brought the Mac's stream across, twice"
