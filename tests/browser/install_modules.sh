#!/bin/sh
# playwright-core for the page's browser tests, from the lock file beside this script, into
# DIR/node_modules (the build tree): npm ci, again only when the lock file changed.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
dir=$1
if ! command -v npm >/dev/null; then
  echo "npm is missing: scripts/install-deps.sh installs node and npm" >&2
  exit 1
fi
if cmp -s "$here/package-lock.json" "$dir/package-lock.json" &&
  [ -f "$dir/node_modules/playwright-core/package.json" ]; then
  exit 0
fi
mkdir -p "$dir"
cp "$here/package.json" "$here/package-lock.json" "$dir/"
cd "$dir"
exec npm ci --prefer-offline --ignore-scripts --no-audit --no-fund --loglevel=error
