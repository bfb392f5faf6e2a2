#!/usr/bin/env bash
# Installs the Node `clamscan` package at the pinned VERSION into DIR (DIR/node_modules/clamscan)
# with npm, unless that version is already there. Used by the test that drives tarvenord through
# it; fails with the reason when npm or the registry cannot be reached.
#   install_node_clamscan.sh DIR VERSION
set -euo pipefail
dir=$1 version=$2
installed() {
  [ -f "$dir/node_modules/clamscan/package.json" ] &&
    grep -q "\"version\": \"$version\"" "$dir/node_modules/clamscan/package.json"
}
installed && exit 0
if ! command -v npm >/dev/null; then
  echo "npm is not installed (scripts/ensure-packages.sh installs it)" >&2
  exit 1
fi
mkdir -p "$dir"
# One installation at a time when several test programs start together.
exec 9>"$dir/.install.lock"
flock 9
installed && exit 0
# npm trusts only the certificates built into Node; the machine's own store (which holds any
# certificate authority an administrator added, e.g. a proxy's) is added to them.
if [ -z "${NODE_EXTRA_CA_CERTS:-}" ] && [ -r /etc/ssl/certs/ca-certificates.crt ]; then
  export NODE_EXTRA_CA_CERTS=/etc/ssl/certs/ca-certificates.crt
fi
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! npm install --no-audit --no-fund --no-save --prefix "$dir" "clamscan@$version" >"$log" 2>&1; then
  cat "$log" >&2
  # Exit 3: the machine has no way to the registry, or none it can trust (the test then says so
  # and is skipped); any other failure is the test's failure.
  if grep -Eq 'ENOTFOUND|EAI_AGAIN|ECONNREFUSED|ETIMEDOUT|ENETUNREACH|ECONNRESET|CERT|certificate' "$log"; then
    echo "the npm registry cannot be reached from this machine" >&2
    exit 3
  fi
  echo "npm could not install clamscan@$version into $dir" >&2
  exit 1
fi
installed || { echo "clamscan@$version is not in $dir after npm install" >&2; exit 1; }
