# Shared by the scripts in this folder; source it, don't run it.

VUMO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Installs the packages of scripts/deps that dpkg does not report as installed.
vumo_install_deps() {
  local missing=()
  local pkg
  while read -r pkg; do
    [ -z "$pkg" ] && continue
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done < <(sed -e 's/#.*//' -e 's/[[:space:]]//g' "$VUMO_ROOT/scripts/deps")
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# Configures and builds one tree. Usage: vumo_build DIR [cmake options...]
vumo_build() {
  local dir=$1
  shift
  local werror=OFF
  [ -n "${CI:-}" ] && werror=ON
  cmake -S "$VUMO_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVUMO_WERROR=$werror "$@" >/dev/null
  cmake --build "$dir" --parallel "${VUMO_JOBS:-$(nproc)}"
}

# Inside the private bus: an unlocked keyring in the foreground, stopped by
# its PID when the command ends, so no daemon outlives the session.
vumo_session_body() {
  printf %s vumo-test-keyring | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
  local keyring=$! tries=0
  until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; do
    tries=$((tries + 1))
    if [ $tries -gt 100 ] || ! kill -0 $keyring 2>/dev/null; then
      echo "the test keyring did not start" >&2
      break
    fi
    sleep 0.1
  done
  local status=0
  "$@" || status=$?
  kill $keyring 2>/dev/null
  wait $keyring 2>/dev/null
  return $status
}

# Runs a command with a private home, runtime folder, session bus and an
# unlocked GNOME Keyring, so tests never touch the real user's secrets.
# DISPLAY stays unset: with a display, a locked keyring would prompt and block.
vumo_with_test_session() {
  local sandbox
  sandbox=$(mktemp -d "${TMPDIR:-/tmp}/vumo-session-XXXXXX")
  mkdir -p "$sandbox/home" "$sandbox/runtime"
  chmod 700 "$sandbox/runtime"
  local status=0
  env -u DISPLAY -u WAYLAND_DISPLAY \
    HOME="$sandbox/home" XDG_RUNTIME_DIR="$sandbox/runtime" \
    XDG_CONFIG_HOME="$sandbox/home/.config" XDG_DATA_HOME="$sandbox/home/.local/share" \
    XDG_STATE_HOME="$sandbox/home/.local/state" XDG_CACHE_HOME="$sandbox/home/.cache" \
    QT_QPA_PLATFORM=offscreen VUMO_TEST_KEYRING=1 \
    dbus-run-session -- bash -c "$(declare -f vumo_session_body); vumo_session_body \"\$@\"" \
    vumo-session "$@" || status=$?
  rm -rf "$sandbox"
  return $status
}
