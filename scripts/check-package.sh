#!/usr/bin/env bash
# Checks the Debian package that `make package` built in the build folder given (build/default).
set -euo pipefail
build=${1:-build/default}
deb=$(ls -t "$build"/vesmar_*.deb | head -n 1)
echo "Checking $deb"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

dpkg-deb -x "$deb" "$work/root"
root=$work/root
for path in usr/bin/vesmar usr/bin/vesmar-scan usr/bin/vesmar-patch usr/bin/vesmar-decode \
            usr/share/applications/vesmar.desktop \
            usr/share/icons/hicolor/scalable/apps/vesmar.svg \
            usr/share/man/man1/vesmar.1.gz usr/share/man/man1/vesmar-scan.1.gz \
            usr/share/man/man1/vesmar-patch.1.gz \
            usr/share/doc/vesmar/copyright usr/share/doc/vesmar/changelog.gz; do
  [ -e "$root/$path" ] || fail "missing /$path"
done
for program in "$root"/usr/bin/*; do
  [ -x "$program" ] || fail "/usr/bin/$(basename "$program") is not executable"
  name=$(basename "$program")
  [ -e "$root/usr/share/man/man1/$name.1.gz" ] || fail "no manual page for $name"
done

# Each PNG icon must be as large as its folder says (width and height are bytes 16..23).
for icon in "$root"/usr/share/icons/hicolor/*x*/apps/vesmar.png; do
  size=$(basename "$(dirname "$(dirname "$icon")")")
  read -r width height < <(od -An -tu1 -j16 -N8 "$icon" |
    awk '{ print $1*16777216 + $2*65536 + $3*256 + $4, $5*16777216 + $6*65536 + $7*256 + $8 }')
  [ "${width}x${height}" = "$size" ] || fail "icon in $size is ${width}x${height}"
done
[ -n "$(ls "$root"/usr/share/icons/hicolor/*x*/apps/vesmar.png 2>/dev/null)" ] || fail "no PNG icons"

desktop-file-validate "$root/usr/share/applications/vesmar.desktop" || fail "desktop-file-validate"
grep -qx 'Exec=vesmar %f' "$root/usr/share/applications/vesmar.desktop" || fail "desktop entry's Exec"
grep -q '^Name\[he\]=' "$root/usr/share/applications/vesmar.desktop" || fail "no Hebrew name"
grep -qx 'MimeType=application/octet-stream;' "$root/usr/share/applications/vesmar.desktop" ||
  fail "desktop entry's MimeType"

depends=$(dpkg-deb -f "$deb" Depends)
for needed in libqt6widgets6 libqt6gui6 libqt6core6 libc6 fonts-roboto-unhinted fonts-dejavu-core xdg-utils; do
  grep -q "$needed" <<<"$depends" || fail "Depends lacks $needed: $depends"
done

# The packaged scanner runs on its own and reads a small image.
version=$(dpkg-deb -f "$deb" Version)
[ "$("$root/usr/bin/vesmar-scan" --version)" = "vesmar-scan $version" ] || fail "vesmar-scan --version"
printf 'RIFF....ID3' > "$work/image.bin"
"$root/usr/bin/vesmar-scan" --json --no-extract "$work/image.bin" 2>/dev/null |
  grep -q '"type":"summary".*"finds":2' || fail "packaged vesmar-scan did not scan"
# Pictures are decoded in vesmar-decode, which the scanner starts from its own folder.
mkdir "$work/decode"
{ printf 'header..'; base64 -d <<<'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEUlEQVR4nGP4z8AARGDiPwMAHfAD/aAzCYkAAAAASUVORK5CYII='
  printf '..footer'; } > "$work/decode/picture.bin"
# Read whole before the search: grep -q leaves at the first match, and under pipefail the scanner's
# broken pipe on the summary line after it would count as a failure.
decoded=$("$root/usr/bin/vesmar-scan" --json "$work/decode/picture.bin" 2>/dev/null) || true
grep -q '"status":"תקין","decoded":true' <<<"$decoded" || fail "packaged vesmar-scan did not decode a PNG"

if ! lintian --fail-on error --info "$deb"; then
  fail "lintian reports errors"
fi
apt-get install --simulate --no-install-recommends "$(realpath "$deb")" >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log"; fail "apt cannot install the package"; }

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "Package checks passed"
