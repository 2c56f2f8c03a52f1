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
  libboost1.81-dev libssl-dev                    # kitewatch's HTTP (Boost.Beast on Asio) and TLS
  prometheus-cpp-dev libyaml-cpp-dev libcrypt-dev # its metrics text, web configuration, bcrypt
  prometheus openssl apache2-utils wrk           # kitewatch's real clients: Prometheus, promtool, TLS, htpasswd, load
  chromium                                       # kitewatch's page in a real browser (tests, demo pictures)
  libc-ares-dev                                  # name lookups bounded in time, many at once
  lintian man-db                                 # the package's checks, its manual pages formatted
  bash-completion                                # kitectl's completion tried as bash loads it
  systemd adduser                                # corvane-sim.service checked; its user made
  libnl-route-3-dev                              # corvane-sim --rarp-interface: addresses on an interface
  nagios4-core dma                               # a monitoring engine running kitectl check (dma: its mailer, no daemon)
  strace                                         # the system calls corvane-sim.service lets through
  curl                                           # an HTTP client nobody here wrote, for kitewatch over TLS
  prometheus-alertmanager                        # alerts delivered to a webhook, end to end
  zlib1g-dev                                     # kitewatch's compressed scrapes
  libgit2-dev git                                # the fleet settings' history: written, and read by git
  libsystemd-dev                                 # the record of changes in the system journal
  nettle-dev                                     # SHA-256 of a settings file and of a plan's seal
)
# node and npm drive that browser (playwright-core); a machine with a node of its own
# keeps it.
command -v node >/dev/null && command -v npm >/dev/null || packages+=(nodejs npm)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  # Services that packages start on installing are not wanted: the tests start what they
  # need with configurations of their own (Nagios among them).
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' > /usr/sbin/policy-rc.d
    chmod 755 /usr/sbin/policy-rc.d
    trap 'rm -f /usr/sbin/policy-rc.d' EXIT
  fi
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
# Nagios's own service stays off at boot too (its configuration would ask the network).
if [ -e /etc/init.d/nagios4 ]; then
  update-rc.d nagios4 disable >/dev/null 2>&1 || true
  if [ -d /run/systemd/system ]; then systemctl disable --now nagios4 >/dev/null 2>&1 || true; fi
fi
# LPRng's clients want a printcap file, even an empty one; they are pointed at their
# server on the command line (-P queue@host).
[ -e /etc/printcap ] || : > /etc/printcap
# playwright-core for the page's browser tests, into npm's cache, so that the tests' own
# npm ci into the build tree (tests/browser/install_modules.sh) needs no network.
lock="$(dirname "$0")/../tests/browser/package-lock.json"
version=$(sed -n '/"node_modules\/playwright-core"/,/"version"/s/.*"version": "\([^"]*\)".*/\1/p' "$lock")
npm cache add "playwright-core@$version" --loglevel=error
