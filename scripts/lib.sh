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

# The one private desktop session of the scripts and the tests, in three
# parts: the sandbox's folders, its environment, and an unlocked keyring on
# its session bus. vumo_with_test_session below, scripts/session.sh and the
# smoke tests' display_helpers.sh all build on them.

# A home and a runtime folder that only this user reads, under SANDBOX.
vumo_private_folders() {
  mkdir -p "$1/home" "$1/runtime"
  chmod 700 "$1/runtime"
}

# Moves this shell into SANDBOX's home and XDG folders, without the caller's
# display, session bus, accessibility bus or Qt platform.
vumo_private_exports() {
  unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS
  export HOME="$1/home" XDG_RUNTIME_DIR="$1/runtime"
  export XDG_CONFIG_HOME="$1/home/.config" XDG_DATA_HOME="$1/home/.local/share"
  export XDG_STATE_HOME="$1/home/.local/state" XDG_CACHE_HOME="$1/home/.cache"
}

# Runs a command as vumo_private_exports leaves a shell.
# Usage: vumo_private_env SANDBOX [NAME=VALUE...] COMMAND...
vumo_private_env() {
  local s=$1
  shift
  (
    vumo_private_exports "$s"
    exec env "$@"
  )
}

# An unlocked GNOME Keyring on the current session bus, in the foreground so
# that its PID (vumo_keyring_pid) stops it and no daemon outlives the
# session. False when it has not taken the Secret Service's name within 20 s.
# Usage: vumo_start_keyring [LOG]
vumo_start_keyring() {
  local tries=0
  printf %s vumo-test-keyring |
    gnome-keyring-daemon --foreground --unlock --components=secrets >"${1:-/dev/null}" 2>&1 &
  vumo_keyring_pid=$!
  until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; do
    tries=$((tries + 1))
    if [ $tries -gt 200 ] || ! kill -0 "$vumo_keyring_pid" 2>/dev/null; then return 1; fi
    sleep 0.1
  done
}

# Inside the private bus: the keyring, then the command; the keyring is
# stopped by its PID when the command ends.
vumo_session_body() {
  vumo_start_keyring || echo "the test keyring did not start" >&2
  local status=0
  "$@" || status=$?
  kill "$vumo_keyring_pid" 2>/dev/null
  wait "$vumo_keyring_pid" 2>/dev/null
  return $status
}

# Runs a command with a private home, runtime folder, session bus and an
# unlocked GNOME Keyring, so tests never touch the real user's secrets.
# DISPLAY stays unset: with a display, a locked keyring would prompt and block.
vumo_with_test_session() {
  local sandbox
  sandbox=$(mktemp -d "${TMPDIR:-/tmp}/vumo-session-XXXXXX")
  vumo_private_folders "$sandbox"
  local status=0
  vumo_private_env "$sandbox" QT_QPA_PLATFORM=offscreen VUMO_TEST_KEYRING=1 \
    dbus-run-session -- bash -c "$(declare -f vumo_start_keyring vumo_session_body); vumo_session_body \"\$@\"" \
    vumo-session "$@" || status=$?
  rm -rf "$sandbox"
  return $status
}
