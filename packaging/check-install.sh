#!/usr/bin/env bash
# Installs a built tree into a throw-away prefix and checks what a desktop
# and a software centre read from it, then makes the Debian package from the
# same tree and checks that. Usage: check-install.sh BUILD APPID SIZE...
set -euo pipefail
build=$1
app_id=$2
shift 2

prefix=$(mktemp -d "${TMPDIR:-/tmp}/vumo-install-XXXXXX")
packages=$(mktemp -d "${TMPDIR:-/tmp}/vumo-cpack-XXXXXX")
trap 'rm -rf "$prefix" "$packages"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

share=$prefix/share
desktop=$share/applications/$app_id.desktop
metainfo=$share/metainfo/$app_id.metainfo.xml

[ -x "$prefix/libexec/vumo/vumo-dashboard" ] || fail "no dashboard helper in libexec/vumo"
[ -x "$prefix/libexec/vumo/vumo-net" ] || fail "no network helper in libexec/vumo"
# The agent joins the build when its entry point lands.
if [ -e "$build/bin/vumo" ]; then
  [ -x "$prefix/bin/vumo" ] || fail "no agent in bin"
fi

if [ -f "$desktop" ]; then
  desktop-file-validate "$desktop" || fail "desktop-file-validate rejects $desktop"
  grep -qx 'MimeType=x-scheme-handler/vumoapp;' "$desktop" || fail "desktop entry does not take the vumoapp scheme"
  grep -qx 'Exec=vumo %u' "$desktop" || fail "desktop entry does not start vumo with the address"
  grep -qx 'DBusActivatable=true' "$desktop" || fail "desktop entry does not hand addresses over the session bus"
  grep -qx "Icon=$app_id" "$desktop" || fail "desktop entry does not name the icon by the app id"
  # The class both the agent's and the dashboard's windows carry.
  grep -qx 'StartupWMClass=Vumo' "$desktop" || fail "desktop entry does not name the window class"
else
  fail "no desktop entry $desktop"
fi

# The session bus starts the agent for the D-Bus-activatable entry: the
# entry's id is the bus name, and the program is the installed agent.
service=$share/dbus-1/services/$app_id.service
if [ -f "$service" ]; then
  expected=$(printf '[D-BUS Service]\nName=%s\nExec=%s/bin/vumo' "$app_id" "$prefix")
  [ "$(cat "$service")" = "$expected" ] || fail "$service is «$(cat "$service")», not «$expected»"
else
  fail "no session bus service file $service"
fi

if [ -f "$metainfo" ]; then
  validation=$(appstreamcli validate --pedantic --no-net "$metainfo" 2>&1) ||
    fail "appstreamcli rejects $metainfo: $validation"
  # The one pedantic hint that stays: the app id has a capital letter, and
  # it names the keyring item and the desktop and autostart files that
  # existing installs already have.
  while read -r hint; do
    [[ $hint == *" cid-contains-uppercase-letter "* ]] || fail "appstreamcli: $hint"
  done < <(grep -E '^[EWIP]: ' <<<"$validation" || true)
  grep -q "<id>$app_id</id>" "$metainfo" || fail "metainfo id is not $app_id"
  grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" ||
    fail "metainfo does not launch $app_id.desktop"
  grep -q '<project_license>MIT</project_license>' "$metainfo" || fail "metainfo does not give the MIT licence"
  # A software centre shows each release's notes; one without them reads as empty.
  releases=$(xmllint --xpath 'count(//releases/release)' "$metainfo")
  described=$(xmllint --xpath 'count(//releases/release[description/p[normalize-space()]])' "$metainfo")
  [ "$releases" -ge 1 ] && [ "$described" = "$releases" ] ||
    fail "metainfo has $releases release(s), $described with a description"
  grep -q '<url type="bugtracker">https://' "$metainfo" || fail "metainfo has no bug-tracker address"
  # Usage data goes to the user's account: the rating must not say "none".
  grep -qE '<content_attribute id="social-info">(moderate|intense)</content_attribute>' "$metainfo" ||
    fail "metainfo's content rating does not declare the usage data it shares"
  # Every picture the metainfo names is shipped under the same name.
  shots=$(sed -n 's|.*<image type="source">.*/\([^/<]*\)</image>.*|\1|p' "$metainfo")
  [ "$(wc -w <<<"$shots")" -ge 2 ] || fail "metainfo names fewer than two screenshots"
  for shot in $shots; do
    [ "$(identify -format '%m' "$share/vumo/screenshots/$shot" 2>/dev/null)" = PNG ] ||
      fail "screenshot $shot is not shipped as a PNG in share/vumo/screenshots"
  done
else
  fail "no metainfo $metainfo"
fi

svg=$share/icons/hicolor/scalable/apps/$app_id.svg
if [ -f "$svg" ]; then
  grep -q '<svg' "$svg" || fail "$svg is not SVG"
  grep -q '<path' "$svg" || fail "$svg draws no path"
else
  fail "no SVG icon"
fi
symbolic=$share/icons/hicolor/scalable/apps/$app_id-symbolic.svg
if [ -f "$symbolic" ]; then
  # One path in a recolourable fill, drawn from the tray mark (16 px, four arcs and a dot).
  grep -q 'fill="currentColor"' "$symbolic" || fail "$symbolic is not in the text colour"
  grep -q 'class="ColorScheme-Text"' "$symbolic" || fail "$symbolic has no colour-scheme class"
  grep -q 'width="16" height="16"' "$symbolic" || fail "$symbolic is not 16 px"
else
  fail "no symbolic tray icon $symbolic"
fi
# Panels and menus ask the theme for 24 px, software centres for 256 px:
# without them they scale another size and blur it.
for size in 16 22 24 32 48 64 128 256; do
  [[ " $* " == *" $size "* ]] || fail "the icon sizes ($*) leave out $size px"
done
for size in "$@"; do
  png=$share/icons/hicolor/${size}x${size}/apps/$app_id.png
  if [ ! -f "$png" ]; then
    fail "no ${size} px icon"
    continue
  fi
  got=$(identify -format '%m %wx%h' "$png")
  [ "$got" = "PNG ${size}x${size}" ] || fail "$png is '$got', not a ${size}x${size} PNG"
  # The tile fills the middle; the corners stay transparent.
  middle=$(convert "$png" -format "%[fx:p{$((size / 2)),$((size / 4))}.a]" info:)
  corner=$(convert "$png" -format '%[fx:p{0,0}.a]' info:)
  [ "$middle" = 1 ] || fail "$png is not opaque in the middle (alpha $middle)"
  [ "$corner" = 0 ] || fail "$png is not transparent in the corner (alpha $corner)"
done

# The manual page follows the options the agent really takes.
manpage=$share/man/man1/vumo.1.gz
if [ -f "$manpage" ]; then
  if [ -x "$prefix/bin/vumo" ]; then
    described=$(MANWIDTH=200 man -l "$manpage" 2>/dev/null | col -b)
    options=$("$prefix/bin/vumo" --help | grep -oE -- '(^|[ ,])--?[a-z][a-z-]*' | tr -d ' ,' | sort -u)
    [ -n "$options" ] || fail "vumo --help names no options"
    for option in $options; do
      grep -qE -- "(^|[ ,])$option([ ,]|$)" <<<"$described" || fail "the manual page does not describe $option"
    done
  fi
else
  fail "no manual page $manpage"
fi

# The Brazilian Portuguese page says what --help says: each option, and each
# of its sentences word for word.
manpage_pt=$share/man/pt_BR/man1/vumo.1.gz
if [ -f "$manpage_pt" ]; then
  if [ -x "$prefix/bin/vumo" ]; then
    page=$(LC_ALL=C.UTF-8 MANWIDTH=2000 man -l "$manpage_pt" 2>/dev/null | col -b | tr -s ' \n' '  ')
    for option in $options; do
      grep -qE -- "(^|[ ,])$option([ ,]|$)" <<<"$page" || fail "the Portuguese manual page does not describe $option"
    done
    # The descriptions of --help's two columns, one text, cut at each sentence's end.
    sentences=$(DBUS_SESSION_BUS_ADDRESS=disabled: "$prefix/bin/vumo" --help | awk '
      /^[^ ].*:$/ { if ($0 ~ /^(Opções|Argumentos):$/) table = 1; next }
      table && !column && match($0, /^  [^ ].*[^ ]  +/) { column = RLENGTH }
      table && column { printf "%s ", substr($0, column + 1) }' |
      tr -s ' ' | sed 's/\. /.\n/g')
    [ "$(wc -l <<<"$sentences")" -ge 6 ] || fail "vumo --help gave too few sentences to compare: $sentences"
    while read -r sentence; do
      [ -z "$sentence" ] || grep -qF -- "$sentence" <<<"$page" ||
        fail "the Portuguese manual page does not say «$sentence»"
    done <<<"$sentences"
  fi
else
  fail "no Portuguese manual page $manpage_pt"
fi

# The package of this tree. Its programs carry the developer's flags, not
# Debian's hardening; scripts/package builds and checks the hardened one.
if [ -e "$build/bin/vumo" ]; then
  if cpack --config "$build/CPackConfig.cmake" -B "$packages" >"$packages/cpack.log" 2>&1; then
    debs=("$packages"/vumo_*.deb)
    bash "$(dirname "$0")/check-package.sh" --unhardened "$build" "${debs[0]}" "$app_id" ||
      fail "the package made from $build fails its checks"
  else
    fail "cpack could not make a package: $(tail -n 5 "$packages/cpack.log")"
  fi
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "install tree under a temporary prefix: all checks passed"
