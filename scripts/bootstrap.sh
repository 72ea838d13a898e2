#!/usr/bin/env bash
# Installs every Debian package the build, the program and the tests need.
# Quiet and idempotent: apt-get runs only when something is missing.
set -euo pipefail

packages=(
  # build
  g++ cmake ninja-build pkg-config googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  # runtime
  qt6-base-dev ntfs-3g-dev
  # libraries: command lines, JSON, PNG maps, partition tables
  libcli11-dev nlohmann-json3-dev libpng-dev libblkid-dev
  # host status views: X11 windows, processes
  libxcb1-dev libproc2-dev
  # man pages made from the programs' --help
  help2man man-db
  # test oracles and fixtures
  dosfstools mtools sleuthkit ntfs-3g fdisk gdisk forensics-samples-vfat forensics-samples-ntfs
  xz-utils xvfb xauth fonts-dejavu-core poppler-utils x11-utils iproute2 libvshadow-utils
  # packaging: the .deb, its desktop entry, metainfo and lint
  dpkg-dev desktop-file-utils lintian appstream
  # virtual machine disks: served by qemu-nbd, read and written through libnbd
  libnbd-dev qemu-utils
  # an NT installation's version, read from its SOFTWARE hive
  libhivex-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "bootstrap: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
