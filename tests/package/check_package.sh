#!/usr/bin/env bash
# Checks the Debian package in folder $1 as a user's machine would take it: its file list and
# links, the computed dependencies, lintian, the AppStream metainfo, the desktop entry, and a
# manual page for every program on PATH that names every option its --help names.
set -euo pipefail
debs=("$1"/tarvenor_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "expected one package in $1" >&2; exit 1; }
deb=${debs[0]}
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

programs=(tarvenor tarvenor-scan trav-sigtool tarvenor-quarantine)
files=(usr/lib/tarvenor/INSTALLED usr/lib/tarvenor/DataBases/main.av usr/lib/tarvenor/Help.htm
       usr/lib/tarvenor/Help.en.htm usr/lib/tarvenor/translations/tarvenor_en.qm
       usr/share/applications/tarvenor.desktop
       usr/share/metainfo/org.tarvenor.tarvenor.metainfo.xml
       usr/share/icons/hicolor/scalable/apps/tarvenor.svg
       usr/include/tarvenor/plugin_api.h
       usr/share/doc/tarvenor/copyright usr/share/doc/tarvenor/changelog.gz
       usr/lib/systemd/system/tarvenor-clamav-compile.path
       usr/lib/systemd/system/tarvenor-clamav-compile.service
       usr/lib/tarvenor/tarvenord usr/lib/systemd/system/tarvenord.socket
       usr/lib/systemd/system/tarvenord.service etc/tarvenor/tarvenord.conf
       usr/lib/sysusers.d/tarvenor.conf usr/share/man/man8/tarvenord.8.gz
       usr/share/man/man5/tarvenord.conf.5.gz)
for size in 16 22 24 32 48 64 128 256; do
  files+=("usr/share/icons/hicolor/${size}x${size}/apps/tarvenor.png")
done
for program in "${programs[@]}"; do
  files+=("usr/share/man/man1/$program.1.gz")
  [ -x "$root/usr/lib/tarvenor/$program" ] || fail "usr/lib/tarvenor/$program missing"
  [ "$(readlink "$root/usr/bin/$program")" = "../lib/tarvenor/$program" ] ||
    fail "usr/bin/$program is not a link to ../lib/tarvenor/$program"
done
for file in "${files[@]}"; do [ -f "$root/$file" ] || fail "$file missing"; done
[ -d "$root/var/lib/tarvenor/databases" ] || fail "var/lib/tarvenor/databases missing"
# Every program on PATH has its manual page.
for link in "$root"/usr/bin/*; do
  [ -f "$root/usr/share/man/man1/$(basename "$link").1.gz" ] || fail "no manual page for $link"
done

# The system units pass systemd's own check against the packaged program, and the maintainer
# scripts that enable the watch come with the package.
if command -v systemd-analyze >/dev/null; then
  units=$(mktemp -d)
  for unit in tarvenor-clamav-compile.path tarvenor-clamav-compile.service tarvenord.socket \
              tarvenord.service; do
    sed "s|/usr/lib/tarvenor/|$root/usr/lib/tarvenor/|g" "$root/usr/lib/systemd/system/$unit" \
      >"$units/$unit"
  done
  output=$(systemd-analyze verify --man=no "$units"/* 2>&1) && [ -z "$output" ] ||
    fail "systemd-analyze verify: $output"
  rm -rf "$units"
fi
control=$(mktemp -d)
dpkg-deb -e "$deb" "$control"
for script in postinst prerm postrm; do
  [ -x "$control/$script" ] || fail "no $script in the package"
done
rm -rf "$control"

depends=$(dpkg-deb -f "$deb" Depends)
for library in libqt6widgets6 libvectorscan5 libssl3 qt6-translations-l10n; do
  [[ "$depends" == *"$library"* ]] || fail "Depends lacks $library: $depends"
done
recommends=$(dpkg-deb -f "$deb" Recommends)
[[ "$recommends" == *clamav-freshclam* ]] || fail "Recommends lacks clamav-freshclam: $recommends"
grep -qx 'Exec="/usr/lib/tarvenor/tarvenor" %f' "$root/usr/share/applications/tarvenor.desktop" ||
  fail "the desktop entry does not start /usr/lib/tarvenor/tarvenor"

lintian_args=(--fail-on error,warning)
[ "$(id -u)" -eq 0 ] && lintian_args+=(--allow-root)
lintian "${lintian_args[@]}" "$deb" || fail "lintian reports errors or warnings"
appstreamcli validate --no-net "$root/usr/share/metainfo/org.tarvenor.tarvenor.metainfo.xml" ||
  fail "appstreamcli validate"
desktop-file-validate "$root/usr/share/applications/tarvenor.desktop" || fail "desktop-file-validate"

for program in "${programs[@]}"; do
  page="$root/usr/share/man/man1/$program.1.gz"
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null || true)
  [ -z "$warnings" ] || fail "$program.1: $warnings"
  # The page's text with roff's escaped hyphens made plain.
  text=$(zcat "$page" | sed 's/\\-/-/g')
  for option in $("$root/usr/lib/tarvenor/$program" --help | grep -oE -- '(^| )-{1,2}[a-z][a-z-]*' |
                  tr -d ' ' | sort -u); do
    [[ "$text" == *"$option"* ]] || fail "$program.1 does not describe $option"
  done
  for status in $("$root/usr/lib/tarvenor/$program" --help | sed -n '/^Exit status/,$p' |
                  grep -oE '(^|[ :,])[0-9]+ ' | tr -dc '0-9\n' | sort -u); do
    grep -q "^\.B $status\$" <<<"$text" || fail "$program.1 does not describe exit status $status"
  done
done
exit $((failures > 0))
