#!/usr/bin/env bash
# The real agent as a screen reader and the keyboard meet it, under a virtual
# display with a tray host and a private session bus that carries only the
# accessibility bus: the setup window's fields have names, each step says in
# words whether it is done, Escape closes the window, and the panel opens
# with its first command focused, which Enter chooses. Then the sign-in
# problems such a desktop has: no browser opens (xdg-open fails), and no
# secret store keeps the token; both are said in the setup window.
# Before that, an e-mail sign-in the network stops is said under the fields.
# Last, a browser sign-in answered with a stranger's account whose name ends
# in line breaks: its e-mail and both answers stand in the window, on a
# laptop's 768-pixel screen.
# Usage: a11y_smoke.sh AGENT DEVSERVICE ARTEFACT_DIR
set -euo pipefail

agent=$1
artefacts=$3
here=$(cd "$(dirname "$0")" && pwd)

# shellcheck source=display_helpers.sh
source "$here/display_helpers.sh"
require_tools xvfb-run Xvfb trayer xdotool xwininfo import dbus-run-session curl jq
require_atspi

if [ "${1:-}" != "--inner" ]; then
  new_sandbox vumo-a11y
  run_in_a11y_session xvfb-run -a -s "-screen 0 1366x768x24" bash "$0" --inner "$@"
  exit $?
fi
shift
agent=$1 devservice=$2 artefacts=$3

trap cleanup EXIT
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND exited with $?" >&2' ERR

tree() { /usr/bin/python3 "$here/a11y_tree.py" "$@"; }
# An object with this role and name is shown in the agent's tree.
has_shown() { tree names 2>/dev/null | grep -xF "$1"$'\t'"$2"$'\t'showing >/dev/null; }

# A service that is never there, and an xdg-open that finds no browser.
mkdir -p "$XDG_CONFIG_HOME/Vumo"
printf '[General]\nserviceURL=http://127.0.0.1:9\n' >"$XDG_CONFIG_HOME/Vumo/VumoMac.conf"
opener=$(mktemp -d)
printf '#!/bin/sh\nexit 3\n' >"$opener/xdg-open"
chmod +x "$opener/xdg-open"
trap 'cleanup; rm -rf "$opener"' EXIT

start_trayer
PATH="$opener:$PATH" "$agent" &
agent_pid=$!
pids+=("$agent_pid")
within 100 icon_docked || fail "the tray icon did not dock"
within 100 setup_shown || fail "the setup window did not open at start"

# Signed out: the sign-in fields by name, and every step open, in words.
within 100 has_shown "text" "E-mail" || { tree names >&2 || true; fail "no text field named E-mail"; }
has_shown "password text" "Senha" || fail "no password field named Senha"
for step in "1. Entrar na conta" "2. Dar acesso à pasta Library/Biome" "3. Compartilhar o Tempo de Uso do iPhone"; do
  has_shown "label" "$step: pendente" || { tree names >&2; fail "step «$step» does not say it is pending"; }
done
tree press "Usar o token da página Tempo de tela" || fail "the token disclosure cannot be pressed"
within 30 has_shown "password text" "Token" || fail "no password field named Token"
import -window root "$artefacts/setup-signed-out.png"

# Escape closes the window.
xdotool windowfocus --sync "$(setup_window)" key Escape
within 50 setup_gone || fail "Escape did not close the setup window"

# The panel opens with its first command focused; Enter chooses it.
read -r ix iy iw ih <<<"$(icon_geometry)"
focus=$(tree focus-after xdotool mousemove $((ix + iw / 2)) $((iy + ih / 2)) click 1 || true)
within 50 panel_shown || fail "a click on the icon did not open the panel"
[ "$focus" = "push button"$'\t'"Configurar…" ] || fail "the panel opened with the focus on «$focus», not Configurar…"
import -window root "$artefacts/panel-focused.png"
xdotool key Return
within 50 setup_shown || fail "Enter on Configurar… did not open the setup window"
within 20 panel_gone || fail "the panel stayed open after Enter"

# A sign-in the network stops: the error stands under the fields, which carry
# it as their description; the focus goes back to the password, which stays.
no_network="Sem conexão com o Vumo (não foi possível conectar ao servidor)."
tree type "E-mail" "ana@example.com" || fail "the e-mail field takes no text"
tree type "Senha" "segredo" || fail "the password field takes no text"
focus=$(tree focus-after /usr/bin/python3 "$here/a11y_tree.py" press "Entrar com e-mail e senha" || true)
within 100 has_shown "label" "$no_network" || { tree names >&2; fail "no word that the service cannot be reached"; }
[ "$focus" = "password text"$'\t'"Senha" ] || fail "after the failed sign-in the focus is on «$focus», not the password"
[ "$(tree describe "Senha")" = "$no_network" ] || fail "the password field does not carry the error as its description"
[ "$(tree describe "E-mail")" = "$no_network" ] || fail "the e-mail field does not carry the error as its description"
import -window root "$artefacts/setup-sign-in-error.png"

# No browser: the setup window says so instead of waiting.
no_browser="Não foi possível abrir o navegador. Verifique se há um navegador padrão e tente de novo."
within 50 has_shown "push button" "Entrar com Google" || fail "no Entrar com Google button"
tree press "Entrar com Google" || fail "Entrar com Google cannot be pressed"
within 100 has_shown "label" "$no_browser" || { tree names >&2; fail "no word that the browser did not open"; }
has_shown "push button" "Entrar com Google" || fail "the Google button did not come back"

# No secret store: a pasted token signs in for this run, and the window and the log say it is not kept.
not_kept="O chaveiro não guardou o token: o Vumo fica conectado até ser fechado e, na próxima vez que abrir, vai pedir para entrar de novo."
has_shown "password text" "Token" || tree press "Usar o token da página Tempo de tela" || fail "no token disclosure"
within 30 has_shown "password text" "Token" || fail "no token field"
tree type "Token" "tok-colado" || fail "the token field takes no text"
tree press "Usar" || fail "Usar cannot be pressed"
within 50 has_shown "label" "1. Entrar na conta: concluído" || { tree names >&2; fail "step 1 did not say it is done"; }
within 50 has_shown "label" "$not_kept" || { tree names >&2; fail "the window does not say the token was not kept"; }
grep -qF "chaveiro: $not_kept" "$XDG_STATE_HOME/Vumo/VumoMac.log" || fail "the log does not say the token was not kept"
import -window root "$artefacts/setup-token-not-kept.png"

# A second start reaches the agent over the session bus (Activate): the
# panel opens at the icon.
timeout 20 "$agent" || fail "a second start did not hand over"
within 50 panel_shown || fail "a second start did not open the panel"
sleep 0.3
import -window root "$artefacts/panel-second-start.png"

# --- A stranger's account dressed up as the user's: the service names it
# "User (user@x.test)?" and 60 line breaks, which once pushed its real
# e-mail and the answers below the window's bottom.
kill "$agent_pid"
wait "$agent_pid" 2>/dev/null || true
"$devservice" --port 0 --db :memory: --admin >"$opener/devservice.out" 2>"$opener/devservice.err" &
pids+=($!)
within 100 test -s "$opener/devservice.out" || fail "the service did not start: $(cat "$opener/devservice.err")"
origin=http://127.0.0.1:$(head -n1 "$opener/devservice.out")
stranger=stranger@evil.test
# (The x keeps the command substitution from dropping the trailing line breaks.)
name=$(printf 'User (user@x.test)?'; printf '\n%.0s' {1..60}; printf x)
summary=$(jq -cn --arg name "${name%x}" --arg email "$stranger" '{user: {name: $name, email: $email}}')
[ "$(jq -r '.user.name' <<<"$summary" | wc -l)" -ge 60 ] || fail "the summary's name has no line breaks"
jq -cn --arg body "$summary" '{method: "GET", path: "/api/mobile/summary", count: -1, status: 200,
  content_type: "application/json", body: $body}' |
  curl -sS --max-time 5 -H 'Content-Type: application/json' --data-binary @- "$origin/_admin/fail" >/dev/null ||
  fail "the service took no summary"
printf '[General]\nserviceURL=%s\n' "$origin" >"$XDG_CONFIG_HOME/Vumo/VumoMac.conf"
printf '#!/bin/sh\nexit 0\n' >"$opener/xdg-open"
PATH="$opener:$PATH" "$agent" &
agent_pid=$!
pids+=("$agent_pid")
within 100 setup_shown || fail "the setup window did not open at the second start"
within 100 has_shown "push button" "Entrar com Google" || fail "no Entrar com Google at the second start"
tree press "Entrar com Google" || fail "Entrar com Google cannot be pressed"
within 50 has_shown "label" "Continue no navegador…" || { tree names >&2; fail "no window waiting for the browser"; }
timeout 20 "$agent" "vumoapp://auth?token=do-estranho" || fail "the callback was not handed over"
question="Entrar como User (user@x.test)??"
within 100 has_shown "label" "$question" || { tree names >&2; fail "the setup window did not ask «$question»"; }
# Each part inside the setup window, and the window on the screen.
read -r wx wy ww wh < <(xwininfo -id "$(setup_window)" |
  awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF} /Width:/ {w=$NF} /Height:/ {h=$NF}
       END {print x, y, w, h}')
[ $((wy + wh)) -le 768 ] && [ "$wy" -ge 0 ] || fail "the setup window runs off the screen: $wy+$wh"
in_view() {
  local x y w h
  read -r x y w h < <(tree extents "$1") || return 1
  [ "$y" -ge "$wy" ] && [ $((y + h)) -le $((wy + wh)) ] && [ "$x" -ge "$wx" ] && [ $((x + w)) -le $((wx + ww)) ]
}
for part in "$question" "$stranger" "Usar esta conta" "Cancelar"; do
  within 30 in_view "$part" || {
    tree names >&2
    fail "«$part» is not in view: $(tree extents "$part" || echo hidden), window $wx,$wy ${ww}x$wh"
  }
done
has_shown "label" "$stranger" || fail "the stranger's e-mail is not a line of its own"
import -window root "$artefacts/setup-dressed-up-account.png"
tree press "Cancelar" || fail "Cancelar cannot be pressed"
echo "accessibility smoke: ok"
