#!/usr/bin/env bash
# Installs the suite on this machine from build/release, which it configures and builds
# first (with the Debian packages that needs, scripts/install-deps.sh). Needs root:
# started as another user it runs itself through sudo, as the demo does.
#
#   bash scripts/install.sh              cmake --install: everything under /usr/local
#   bash scripts/install.sh --package    instead: the Debian package, installed with apt
#   bash scripts/install.sh --uninstall  removes what either put on the machine (the
#                                        package purged; its system user corvane-sim
#                                        stays, as Debian leaves a package's users)
set -euo pipefail
. "$(dirname "$0")/lib/as_root.sh"
cd "$(dirname "$0")/.."
root=$PWD
trap 'as_root_give_back "$root/build"' EXIT
way=${1:-}
case "$way" in
"" | --package | --uninstall) ;;
*)
  echo "usage: bash scripts/install.sh [--package | --uninstall]" >&2
  exit 2
  ;;
esac
manifest=build/release/install_manifest.txt

if [ "$way" = --uninstall ]; then
  removed=
  if [ -f "$manifest" ]; then
    # Only the files cmake --install wrote, and the suite's own directories they leave
    # empty; nothing else under /usr/local.
    while IFS= read -r file; do rm -f -- "$file"; done <"$manifest"
    grep -o '^.*/corvane/' "$manifest" | sort -u | while IFS= read -r dir; do
      find "$dir" -depth -type d -empty -delete 2>/dev/null || true
    done
    rm -f -- "$manifest"
    removed="what cmake --install put under /usr/local"
  fi
  if dpkg-query -W -f='${Status}' corvane 2>/dev/null | grep -q 'install ok installed'; then
    apt-get purge -y -q corvane >/dev/null
    removed="${removed:+$removed, and }the package corvane"
  fi
  echo "removed ${removed:-nothing: the suite was not installed}"
  exit 0
fi

bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release
if [ "$way" = --package ]; then
  (cd build/release && cpack -G DEB >/dev/null)
  deb=$(ls -t build/release/corvane_*.deb | head -n 1)
  apt-get install -y -q "$root/$deb"
  echo "installed the package $(basename "$deb"): the programs are in /usr/bin"
else
  cmake --install build/release >/dev/null
  echo "installed under /usr/local: the programs are in /usr/local/bin"
fi
