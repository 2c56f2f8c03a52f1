#!/usr/bin/env bash
# Installs the suite on this machine, building first what gets installed and nothing more
# (no tests, no benchmarks), with the Debian packages that needs (scripts/install-deps.sh).
# Needs root: started as another user it runs itself through sudo, as the demo does.
#
#   bash scripts/install.sh              cmake --install: everything under /usr/local
#   bash scripts/install.sh --package    instead: the Debian package, installed with apt
# Both build in build/install, with the tests and benchmarks left out.
#   bash scripts/install.sh --uninstall  removes what either put on the machine and says
#                                        what it did: the files cmake --install wrote,
#                                        and the package purged through dpkg (its system
#                                        users corvane-sim and kitewatch stay, as Debian
#                                        leaves a package's users)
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
build=build/install
# What cmake --install wrote, kept under a name of our own: CPack writes the build's
# install_manifest.txt too, with the package's paths, which are dpkg's to remove.
record=$build/installed-under-usr-local.txt

if [ "$way" = --uninstall ]; then
  done_what=()
  if [ -f "$record" ]; then
    # Only the files cmake --install wrote under /usr/local, and the suite's own
    # directories they leave empty; nothing else, and never a file of a package.
    count=0
    while IFS= read -r file; do
      case "$file" in /usr/local/*) ;; *) continue ;; esac
      if [ -e "$file" ] || [ -L "$file" ]; then rm -f -- "$file" && count=$((count + 1)); fi
    done <"$record"
    grep -o '^/usr/local/.*/corvane/' "$record" | sort -u | while IFS= read -r dir; do
      find "$dir" -depth -type d -empty -delete 2>/dev/null || true
    done
    rm -f -- "$record"
    done_what+=("removed the $count files cmake --install had put under /usr/local")
  fi
  if dpkg-query -W -f='${Status}' corvane 2>/dev/null | grep -q 'install ok installed'; then
    apt-get purge -y -q corvane >/dev/null
    done_what+=("purged the package corvane (its system users corvane-sim and kitewatch stay)")
  fi
  if [ ${#done_what[@]} -eq 0 ]; then
    echo "nothing to remove: the suite was not installed by this script"
  else
    printf '%s\n' "${done_what[@]}"
  fi
  exit 0
fi

bash scripts/install-deps.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_TESTS=OFF >/dev/null
cmake --build "$build"
if [ "$way" = --package ]; then
  (cd "$build" && cpack -G DEB >/dev/null)
  deb=$(ls -t "$build"/corvane_*.deb | head -n 1)
  apt-get install -y -q "$root/$deb"
  echo "installed the package $(basename "$deb"): the programs are in /usr/bin"
else
  cmake --install "$build" >/dev/null
  mv -f "$build/install_manifest.txt" "$record"
  echo "installed under /usr/local: the programs are in /usr/local/bin"
fi
