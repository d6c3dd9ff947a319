#!/usr/bin/env bash
# scripts/run without a display, over a stand-in cmake that records what it is
# asked to build: the program and the command-line tool with its module are
# built, and the script says where the tool is.
set -euo pipefail
source_root=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/root/scripts" "$work/bin"
cp "$source_root/scripts/run" "$work/root/scripts/run"
printf '#!/usr/bin/env bash\nexit 0\n' >"$work/root/scripts/bootstrap"
# cmake --build DIR ... --target T...: leaves what each target makes.
cat >"$work/bin/cmake" <<'STUB'
#!/usr/bin/env bash
echo "$*" >>"$CMAKE_CALLS"
[ "$1" = "--build" ] || exit 0
dir=$2
shift 2
for target in "$@"; do
  case $target in
    orvanta-desktop) mkdir -p "$dir/desktop" && touch "$dir/desktop/orvanta-desktop" ;;
    orvanta-desktop-cli)
      mkdir -p "$dir/cli" "$dir/desktop"
      touch "$dir/cli/orvanta" "$dir/cli/liborvanta-cli-services.so" "$dir/desktop/orvanta"
      chmod +x "$dir/cli/orvanta" ;;
  esac
done
STUB
chmod +x "$work/bin/cmake" "$work/root/scripts/bootstrap"
status=0
out=$(env -u DISPLAY -u WAYLAND_DISPLAY CMAKE_CALLS="$work/calls" PATH="$work/bin:$PATH" \
  bash "$work/root/scripts/run" 2>&1) || status=$?
fail() { echo "run_test: $*" >&2; echo "$out" >&2; exit 1; }
[ "$status" -eq 1 ] || fail "exit status $status, not 1"
grep -q -- "--target orvanta-desktop orvanta-desktop-cli" "$work/calls" || fail "the tool is not built: $(cat "$work/calls")"
[ -x "$work/root/build-run/cli/orvanta" ] || fail "no build-run/cli/orvanta"
[[ $out == *"$work/root/build-run/cli/orvanta --help"* ]] || fail "the message does not say where the tool is"
echo "1 passed, 0 failed"
