#!/usr/bin/env bash
# Makes the Debian package from a built tree (into a scratch folder) and
# checks what it holds: the four programs, their man pages, bash completion,
# the desktop entry (desktop-file-validate), the icons, the metainfo
# (appstreamcli, when installed), the copyright and changelog, the declared
# dependencies; then lintian, when installed, with any error failing.
#   check-package.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "check-package: $*" >&2; exit 1; }
for need in dpkg-deb:dpkg dpkg-shlibdeps:dpkg-dev desktop-file-validate:desktop-file-utils; do
  command -v "${need%%:*}" >/dev/null || fail "${need%%:*} is missing (apt-get install ${need##*:})"
done

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; fail "cpack failed"; }
debs=("$scratch"/zarnix_*.deb)
[ -f "${debs[0]}" ] || fail "cpack made no zarnix_*.deb"
deb=${debs[0]}

listing=$(dpkg-deb -c "$deb" | awk '{print $6}')
id=io.github.zarnix.Zarnix
expected=(./usr/share/applications/$id.desktop ./usr/share/metainfo/$id.metainfo.xml
          ./usr/share/icons/hicolor/scalable/apps/zarnix.svg
          ./usr/share/doc/zarnix/copyright ./usr/share/doc/zarnix/changelog.gz)
for program in zarnix zarnix-cli zarnix-machine dudozav; do
  expected+=(./usr/bin/$program ./usr/share/man/man1/$program.1.gz)
done
for program in zarnix-cli zarnix-machine dudozav; do
  expected+=(./usr/share/bash-completion/completions/$program)
done
for size in 16 32 48 64 128 256; do
  expected+=(./usr/share/icons/hicolor/${size}x$size/apps/zarnix.png)
done
for path in "${expected[@]}"; do
  grep -qxF -- "$path" <<<"$listing" || fail "the package lacks $path"
done
# Nothing outside /usr (a build path, /usr/local).
if grep -v '^\./usr/' <<<"$listing" | grep -vqx '\./'; then
  fail "files outside /usr: $(grep -v '^\./usr/' <<<"$listing" | grep -vx '\./' | tr '\n' ' ')"
fi
if grep -q '^\./usr/local/' <<<"$listing"; then fail "files under /usr/local"; fi

depends=$(dpkg-deb -f "$deb" Depends)
recommends=$(dpkg-deb -f "$deb" Recommends)
for package in ntfs-3g libntfs-3g libqt6widgets6 libpng16 libblkid1 libproc2 libxcb1; do
  grep -q "\b$package" <<<"$depends" || fail "Depends lacks $package: $depends"
done
for package in dosfstools qemu-utils; do
  grep -q "\b$package\b" <<<"$recommends" || fail "Recommends lacks $package: $recommends"
done

dpkg-deb -x "$deb" "$scratch/root"
desktop-file-validate "$scratch/root/usr/share/applications/$id.desktop" ||
  fail "desktop-file-validate rejects the desktop entry"
exec_line=$(grep '^Exec=' "$scratch/root/usr/share/applications/$id.desktop")
[ -x "$scratch/root/usr/bin/${exec_line#Exec=}" ] || fail "the desktop entry starts no program of the package: $exec_line"
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net "$scratch/root/usr/share/metainfo/$id.metainfo.xml" >"$scratch/appstream.log" 2>&1 ||
    { cat "$scratch/appstream.log"; fail "appstreamcli rejects the metainfo"; }
fi

if command -v lintian >/dev/null; then
  lintian --fail-on error "$deb" >"$scratch/lintian.log" 2>&1 || { cat "$scratch/lintian.log"; fail "lintian reports errors"; }
  echo "lintian: no errors, $(grep -c '^W:' "$scratch/lintian.log" || true) warnings"
else
  echo "lintian is not installed: not run"
fi
echo "$(basename "$deb"): $(wc -l <<<"$listing") entries, Depends: $depends; Recommends: $recommends"
