# Makes the script that sources this run as root (packages, network namespaces).
# Source it first thing, with the script's arguments still in "$@":
#   . "$(dirname "$0")/lib/as_root.sh"
# As root nothing happens. Otherwise the script runs itself again through sudo, keeping
# the few variables it reads (the display, CI, the demo's switch); without sudo it says
# so in one line and stops.
if [ "$(id -u)" -ne 0 ]; then
  as_root_script="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"
  if ! command -v sudo >/dev/null 2>&1; then
    echo "$(basename "$0"): needs root, and sudo is not installed: run it as root (su -c 'bash $0')" >&2
    exit 1
  fi
  as_root_env=()
  for as_root_name in DISPLAY XAUTHORITY CI KITEBAY_DEMO_HEADLESS; do
    if [ -n "${!as_root_name:-}" ]; then as_root_env+=("$as_root_name=${!as_root_name}"); fi
  done
  # A display's cookie is found through HOME, which sudo changes.
  if [ -n "${DISPLAY:-}" ] && [ -z "${XAUTHORITY:-}" ] && [ -r "$HOME/.Xauthority" ]; then
    as_root_env+=("XAUTHORITY=$HOME/.Xauthority")
  fi
  echo "$(basename "$0"): needs root; running it through sudo" >&2
  exec sudo -- env "${as_root_env[@]}" "${BASH:-bash}" "$as_root_script" "$@"
fi

# Started through sudo: the build tree the script makes goes back to the user who asked,
# so that the tree stays theirs to build in, clean and look at (files root made alone).
as_root_give_back() {
  if [ -n "${SUDO_UID:-}" ] && [ "${SUDO_UID}" != 0 ] && [ -d "$1" ]; then
    chown -R --from=0:0 "$SUDO_UID:${SUDO_GID:-$SUDO_UID}" "$1" 2>/dev/null || true
  fi
}
