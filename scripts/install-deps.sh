#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing and the demo need.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config   # the build
  clang libclang-rt-14-dev                       # libFuzzer targets
  libgtest-dev libgmock-dev                      # tests
  iproute2 procps                                # network namespaces for tests and demo
  libwxgtk3.2-dev                                # windows of kitebay and kiteset
  libgtk-3-dev                                   # the dialog layer: template styling, window pictures
  xvfb xauth fonts-liberation fonts-dejavu-core  # a virtual display and the dialogs' fonts
  openbox x11-utils                              # title bars and window lookups in pictures
  xdotool                                        # real keys and clicks in whole-system tests
  lprng                                          # a line printer daemon client nobody here wrote
  libcli11-dev nlohmann-json3-dev                # kitectl's command line and JSON (header-only)
  lintian man-db                                 # the package's checks, its manual pages formatted
  bash-completion                                # kitectl's completion tried as bash loads it
  systemd adduser                                # corvane-sim.service checked; its user made
  strace                                         # the system calls corvane-sim.service lets through
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
# LPRng's clients want a printcap file, even an empty one; they are pointed at their
# server on the command line (-P queue@host).
[ -e /etc/printcap ] || : > /etc/printcap
