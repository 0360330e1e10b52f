#!/usr/bin/env bash
# Checks a Debian package made from a build tree: what lintian says, that it
# holds exactly what `cmake --install` puts on a system plus the package's
# documents (so nothing of the build tree rides along), and its control
# fields. Usage: check-package.sh [--unhardened] BUILD DEB APPID
#   --unhardened  the tree was built with the developer's flags, not
#                 Debian's, so lintian's hardening notes are expected
set -euo pipefail
unhardened=0
if [ "${1:-}" = --unhardened ]; then
  unhardened=1
  shift
fi
build=$1
deb=$2
app_id=$3

work=$(mktemp -d "${TMPDIR:-/tmp}/vumo-package-XXXXXX")
trap 'rm -rf "$work"' EXIT

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# ---------------------------------------------------------------- lintian

# Informational tags that may stay, each with its reason, as "tag file"
# patterns. Anything else at any level fails.
allowed=(
  # Its one call that fortify could guard, read() into a local buffer of
  # exactly the size passed, is proven safe at compile time, so glibc keeps
  # the plain read and lintian finds no checked function to see.
  "hardening-no-fortify-functions usr/libexec/vumo/vumo-dashboard"
  # nlohmann_json's own message text ("dimentional"), kept by a build without
  # optimisation; the words the agent shows are not in it.
  "spelling-error-in-binary dimentional dimensional *usr/bin/vumo*"
  # Not a word: the reference date's seconds as a double (978307200.0) end in
  # the byte 'A', and the linker may put the date format's "ddd" right after.
  "spelling-error-in-binary Addd Add *usr/bin/vumo*"
)
if [ "$unhardened" = 1 ]; then
  allowed+=("hardening-no-bindnow *" "hardening-no-fortify-functions *")
fi
status=0
lintian --fail-on error,warning --display-info "$deb" >"$work/lintian" 2>&1 || status=$?
echo "lintian $(basename "$deb"):"
if [ -s "$work/lintian" ]; then sed 's/^/  /' "$work/lintian"; else echo "  (no tags)"; fi
[ $status -eq 0 ] || fail "lintian reports errors or warnings (status $status)"
is_allowed() {
  local pattern
  for pattern in "${allowed[@]}"; do
    # shellcheck disable=SC2053 # the patterns are globs
    [[ $1 == $pattern ]] && return 0
  done
  return 1
}
while read -r note; do
  is_allowed "$note" || fail "lintian note '$note' has no reason to stay"
done < <(sed -n 's/^I: [^:]*: \([^ ]*\) \[\(.*\)\]$/\1 \2/p; t; s/^I: [^:]*: //p' "$work/lintian")

# ---------------------------------------------------------------- files

# The package's files must be the install tree's, under /usr.
cmake --install "$build" --prefix "$work/prefix" >/dev/null
(cd "$work/prefix" && find . ! -type d | sed 's|^\./|usr/|' | sort) >"$work/installed"
dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||' | sort >"$work/packaged"
if ! diff -u "$work/installed" "$work/packaged" >"$work/files.diff"; then
  fail "the package's files differ from the install tree's (- installed, + packaged):"
  sed 's/^/  /' "$work/files.diff"
fi

# What a system install must have, by name.
for path in usr/bin/vumo usr/libexec/vumo/vumo-dashboard usr/libexec/vumo/vumo-net \
  "usr/share/applications/$app_id.desktop" "usr/share/metainfo/$app_id.metainfo.xml" \
  "usr/share/dbus-1/services/$app_id.service" \
  "usr/share/icons/hicolor/scalable/apps/$app_id.svg" "usr/share/icons/hicolor/48x48/apps/$app_id.png" \
  "usr/share/icons/hicolor/24x24/apps/$app_id.png" "usr/share/icons/hicolor/256x256/apps/$app_id.png" \
  usr/share/man/man1/vumo.1.gz usr/share/man/pt_BR/man1/vumo.1.gz usr/share/doc/vumo/copyright usr/share/doc/vumo/changelog.gz \
  usr/share/vumo/screenshots/panel.png usr/share/vumo/screenshots/setup.png; do
  grep -qxF "$path" "$work/packaged" || fail "the package has no $path"
done

# Only the agent's own kinds of file, in the places a system keeps them.
own_re="^(usr/bin/vumo|usr/libexec/vumo/vumo-(dashboard|net)|usr/share/applications/$app_id\\.desktop"
own_re+="|usr/share/dbus-1/services/$app_id\\.service|usr/share/metainfo/$app_id\\.metainfo\\.xml|usr/share/icons/hicolor/([0-9]+x[0-9]+|scalable)/apps/$app_id(-symbolic)?\\.(png|svg)"
own_re+="|usr/share/man/(pt_BR/)?man1/vumo\\.1\\.gz|usr/share/doc/vumo/(copyright|changelog\\.gz)|usr/share/vumo/screenshots/[a-z-]+\\.png)$"
while read -r path; do
  [[ $path =~ $own_re ]] || fail "the package holds $path, which is not the agent's"
done <"$work/packaged"

# A file that names the build folder was made for this machine, not a system.
dpkg-deb -x "$deb" "$work/root"
build_abs=$(cd "$build" && pwd)
while read -r file; do
  fail "${file#"$work/root/"} names the build folder $build_abs"
done < <(grep -rlF "$build_abs" "$work/root" || true)

# The bus starts the system's agent, wherever the package was built.
grep -qx 'Exec=/usr/bin/vumo' "$work/root/usr/share/dbus-1/services/$app_id.service" 2>/dev/null ||
  fail "the service file does not start /usr/bin/vumo"

for program in usr/bin/vumo usr/libexec/vumo/vumo-dashboard usr/libexec/vumo/vumo-net; do
  [ -f "$work/root/$program" ] || continue
  file -b "$work/root/$program" | grep -q ', stripped' || fail "$program is not stripped"
done

# ---------------------------------------------------------------- fields

field() { dpkg-deb -f "$deb" "$1"; }
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
base_url=$(sed -n 's/^VUMO_BASE_URL:[A-Z]*=//p' "$build/CMakeCache.txt")
expect_field() {
  local got
  got=$(field "$1")
  [ "$got" = "$2" ] || fail "field $1 is '$got', not '$2'"
}
expect_field Package vumo
expect_field Version "$version"
expect_field Architecture "$(dpkg --print-architecture)"
expect_field Section utils
expect_field Priority optional
expect_field Homepage "$base_url"
expect_field Recommends "xdg-utils, gnome-keyring | kwalletmanager | keepassxc, qt6-wayland, qt6-translations-l10n, libproxy1-plugin-gsettings | libproxy1-plugin-kconfig"
[[ $(field Maintainer) =~ ^[^\<]+\ \<[^@\>]+@[a-z.-]+\.example\>$ ]] ||
  fail "Maintainer '$(field Maintainer)' is not an address in the .example domain"
# dpkg-shlibdeps names the libraries the programs link, with versions.
depends=$(field Depends)
for lib in libc6 libstdc++6 libqt6core6 libqt6widgets6 libqt6dbus6 libqt6webenginewidgets6 libdbus-1-3 libcurl4 libsqlite3-0; do
  [[ ", $depends" == *", $lib (>= "* ]] || fail "Depends does not name $lib with a version: $depends"
done
# The secret store speaks the Secret Service over QtDBus: no libsecret.
[[ ", $depends" != *", libsecret-1-0"* ]] || fail "Depends names libsecret: $depends"
description=$(field Description)
summary=$(head -n1 <<<"$description")
extended=$(tail -n +2 <<<"$description")
[ -n "$summary" ] && [ ${#summary} -le 80 ] || fail "the summary '$summary' is empty or too long"
[ "$(wc -w <<<"$extended")" -ge 20 ] || fail "the extended description is missing or too short: '$extended'"

if [ "$failures" -ne 0 ]; then
  echo "$failures package check(s) failed"
  exit 1
fi
echo "package $(basename "$deb") ($(du -k "$deb" | cut -f1) KiB): all checks passed"
