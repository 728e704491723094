#!/usr/bin/env bash
# check_package.sh DIR: builds the Debian package from the build in DIR and
# checks it: the files it installs, its dependencies, both desktop entries
# (the installed one, and the autostart entry that the packaged program
# itself writes at exit) and that the packaged program starts and closes.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build="$here/$1"
fail() { echo "package check: $*" >&2; exit 1; }

rm -f "$build"/varnosk_*.deb
(cd "$build" && cpack -G DEB)
deb=$(ls "$build"/varnosk_*.deb)
echo "package: $deb"
contents=$(dpkg-deb -c "$deb")
echo "$contents"
for f in ./usr/bin/varnosk ./usr/share/applications/varnosk.desktop \
         ./usr/share/icons/hicolor/scalable/apps/varnosk.svg \
         ./usr/lib/udev/rules.d/70-varnosk.rules; do
  grep -q " $f\$" <<<"$contents" || fail "$f missing from the package"
done
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for d in libqt6widgets6 libqt6network6 libftdi1-2 qt6-qpa-plugins qt6-translations-l10n; do
  grep -q "\b$d\b" <<<"$depends" || fail "dependency $d not declared"
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
dpkg-deb -x "$deb" "$tmp/root"
desktop-file-validate "$tmp/root/usr/share/applications/varnosk.desktop"
grep -q 'TAG+="uaccess"' "$tmp/root/usr/lib/udev/rules.d/70-varnosk.rules" || fail "rule without uaccess"

# The packaged program with "Запускать с Windows" set and the event log on:
# started, closed by SIGTERM once its start line is logged.
mkdir "$tmp/setup"
head -c 1312 /dev/zero >"$tmp/setup/Setup"
printf '\001' | dd of="$tmp/setup/Setup" bs=1 seek=17 conv=notrunc status=none  # StartWin
printf '\001' | dd of="$tmp/setup/Setup" bs=1 seek=20 conv=notrunc status=none  # KeepLog
program="$tmp/root/usr/bin/varnosk"
QT_QPA_PLATFORM=offscreen VARNOSK_TARGET=tcp:127.0.0.1:9 VARNOSK_SETUP_DIR="$tmp/setup" \
  VARNOSK_RUNTIME_DIR="$tmp/run" XDG_CONFIG_HOME="$tmp/config" "$program" &
pid=$!
for _ in $(seq 600); do
  compgen -G "$tmp/setup/Log/*.log" >/dev/null && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
compgen -G "$tmp/setup/Log/*.log" >/dev/null || { kill "$pid" 2>/dev/null; fail "the packaged program did not start"; }
kill -TERM "$pid"
wait "$pid" || fail "the packaged program did not end cleanly on SIGTERM"
entry="$tmp/config/autostart/varnosk.desktop"
[ -f "$entry" ] || fail "no autostart entry written"
grep -qx "Exec=$program" "$entry" || fail "the autostart entry does not name $program"
desktop-file-validate "$entry"
echo "package check: passed"
