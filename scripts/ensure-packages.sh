#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only when one is missing.
set -euo pipefail
packages=(g++ cmake ninja-build pkg-config qt6-base-dev qt6-tools-dev qt6-l10n-tools libssl-dev
          # Qt's own texts in Russian (the standard buttons), which the window loads
          qt6-translations-l10n
          libvectorscan-dev libsqlite3-dev libarchive-dev liblzma-dev libgmime-3.0-dev libgsf-1-dev libmspack-dev
          libxml2-dev zlib1g-dev
          libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth
          # the Debian package: icons, dependencies, and the checks the tests run on it
          librsvg2-bin dpkg-dev file man-db lintian appstream desktop-file-utils
          # systemd-analyze, which checks the schedule's and the package's units, and the private
          # session bus of the desktop-notice tests
          systemd dbus-daemon
          # the fuzz targets: clang, and its runtimes (libFuzzer, the sanitizers), which clang's
          # own packages only recommend; packages are installed without recommends, so each
          # one a stage needs is named here
          clang libclang-rt-dev
          # the tests that read --json output with Python's JSON parser
          python3
          # the executable-structure tests: real PE files built by the MinGW cross compilers, and
          # independent readers of PE and ELF to compare the parsers' answers with
          gcc-mingw-w64-x86-64 gcc-mingw-w64-i686 python3-pefile python3-pyelftools
          # the peer scanner and its signature packer, for the tests that compare verdicts
          clamav
          # the peer's daemon and its client, the oracle of tarvenord's tests; the daemon's unit
          # starts only where /var/lib/clamav/ holds downloaded main and daily sets, so
          # installing it on a machine without them starts no service
          clamav-daemon clamdscan
          # real clients of tarvenord's protocol: Python's, and Node (npm installs the pinned Node
          # client package the test uses; see the npm line below)
          python3-pyclamd nodejs "$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Debian's npm, unless an npm is already there (a Node.js built elsewhere brings its own and
# conflicts with Debian's package).
command -v npm >/dev/null || missing+=(npm)
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
