#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages that the build, the tests, the benchmarks and the fuzz targets
# need. Does nothing (and never calls apt-get) when every package is already present.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ make pkg-config git clang-format-14
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  # windows, dialogs, video; the session bus (Qt6DBus comes with qt6-base-dev)
  qt6-base-dev qt6-multimedia-dev libqt6multimedia6
  # display modes and the X servers the tests start
  libx11-dev libxrandr-dev xserver-xorg-core xserver-xorg-video-dummy xdotool x11-utils x11-xserver-utils
  # GNOME's compositor run headless with its XWayland, on a private session bus; the toolkit's
  # Wayland platform for the window under a compositor without XWayland
  mutter xwayland dbus qt6-wayland
  # the KDE Plasma and wlroots back ends: the Wayland client library, the scanner that makes the
  # protocols' client code, KDE's output-management XML and the xdg-output protocol; KDE's
  # compositor on virtual outputs and sway run headless for the tests
  libwayland-dev libwayland-bin plasma-wayland-protocols wayland-protocols kwin-wayland sway
  # screenshots of the demo run without a display
  ffmpeg
  # sound library
  libsdl2-dev libsndfile1-dev libvorbis-dev libogg-dev
  # compression
  zlib1g-dev libbz2-dev
  # command-line parsing of the sfs tool
  libcli11-dev
  # sfs mount: the FUSE 3 library and fusermount3; rsync for the mount tests
  libfuse3-dev fuse3 rsync
  # fonts with stable metrics for the controls
  fonts-liberation2 fonts-wine fontconfig
  # fuzzing
  clang libclang-rt-14-dev
  # comparison runs of the benchmarks; the tools the sfs tool is measured beside
  libssl-dev 7zip libsqlite3-dev
  pigz sqlite3 tar zip unzip openssl time
  # the mount benchmark: a zip archive mounted beside the container, git clones into a mount
  fuse-zip git
  # installing and packaging: the Debian packages (debhelper; dependencies from dpkg-shlibdeps,
  # which needs file), checked with lintian and hardening-check (devscripts); man pages and shell
  # completion checked as installed
  dpkg-dev debhelper lintian devscripts file man-db bash-completion zsh
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep "install ok installed" >/dev/null; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "install-deps: installing ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
