#!/bin/sh
# Runs a command without root's file-permission override, so unreadable
# files are unreadable; an ordinary user has none to drop.
if [ "$(id -u)" = 0 ]; then
  exec capsh --drop=cap_dac_override,cap_dac_read_search -- -c 'exec "$@"' capsh "$@"
fi
exec "$@"
