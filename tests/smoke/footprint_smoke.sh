#!/usr/bin/env bash
# The footprint harness (scripts/footprint idle) as a short smoke, so it cannot
# rot unseen: it must run through, dashboard and all, and print each of its
# figures. What the figures say is the benchmark's business, not a test's.
# Usage: footprint_smoke.sh FOOTPRINT_SCRIPT BUILD_DIR
set -euo pipefail
footprint=$1 build=$2
out=$(mktemp)
trap 'rm -f "$out"' EXIT
status=0
VUMO_IDLE_SECONDS=3 bash "$footprint" idle "$build" >"$out" 2>&1 || status=$?
if [ $status -ne 0 ]; then
  cat "$out" >&2
  echo "FAIL: the footprint harness ended with status $status" >&2
  exit 1
fi
missing=()
for name in rss_over_bare_tray rss_bare_tray_mb private_after_start_mb rss_after_start_mb idle_cpu_s \
  idle_oncpu_ms idle_voluntary_switches rss_after_idle_mb rss_accessibility_on_mb rss_panel_open_mb \
  rss_dashboard_open_mb rss_after_dashboard_mb rss_bare_tray_menu_open_mb panel_reopen_ms rss_after_reopen_mb; do
  grep -qE "^figure $name [0-9n]" "$out" || missing+=("$name")
done
grep '^figure ' "$out"
if [ ${#missing[@]} -gt 0 ]; then
  cat "$out" >&2
  echo "FAIL: the harness printed no figure for: ${missing[*]}" >&2
  exit 1
fi
echo "footprint harness: ok"
