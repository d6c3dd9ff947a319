#!/usr/bin/env bash
# Runs a test binary against a private gnome-keyring: a fresh home and XDG
# folders in a temporary directory, a private D-Bus session, and a login keyring
# created and unlocked at start. gnome-keyring only creates the login keyring for
# a non-empty password, so a throw-away one is used; the keyring is deleted with
# the temporary directory. Exits 77 (ctest's skip code) only
# when the keyring daemon cannot be started at all.
set -euo pipefail
test_binary=$1
shift

if ! command -v dbus-run-session >/dev/null || ! command -v gnome-keyring-daemon >/dev/null; then
  echo "dbus-run-session or gnome-keyring-daemon is not installed" >&2
  exit 77
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME=$scratch/home XDG_DATA_HOME=$scratch/data XDG_CONFIG_HOME=$scratch/config \
  XDG_CACHE_HOME=$scratch/cache XDG_RUNTIME_DIR=$scratch/run
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

inner=$(cat <<'INNER'
set -euo pipefail
if ! printf 'throw-away' | gnome-keyring-daemon --unlock --components=secrets >"$HOME/keyring.env" 2>"$HOME/keyring.err"; then
  cat "$HOME/keyring.err" >&2
  exit 77
fi
# The daemon owns its D-Bus name a moment after it forks.
for _ in $(seq 50); do
  if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
       org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; then
    break
  fi
  sleep 0.1
done
status=0
"$@" || status=$?
pid=$(sed -n 's/^GNOME_KEYRING_PID=//p' "$HOME/keyring.env")
[ -n "$pid" ] && kill "$pid" 2>/dev/null || true
exit $status
INNER
)
exec dbus-run-session -- bash -c "$inner" bash "$test_binary" "$@"
