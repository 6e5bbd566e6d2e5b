#!/usr/bin/env bash
# Installs every Debian 12 package needed to build, run and test Selvano and its libraries.
# Safe to run again: packages already present are left alone and the run ends quickly.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config git ccache
  clang libclang-rt-14-dev clang-format
  # libraries: transport and event-server client
  libboost-dev libboost-system-dev libboost-thread-dev libboost-chrono-dev
  libboost-date-time-dev libboost-random-dev
  libprotobuf-dev protobuf-compiler
  libzmq3-dev cppzmq-dev
  # Qt 5 program
  qtbase5-dev qtbase5-dev-tools qtdeclarative5-dev qtdeclarative5-dev-tools qtmultimedia5-dev
  qtquickcontrols2-5-dev qttools5-dev qttools5-dev-tools
  libqt5sql5-sqlite libqt5opengl5-dev qtkeychain-qt5-dev libqt5svg5
  qml-module-qtquick2 qml-module-qtquick-window2 qml-module-qtquick-layouts
  qml-module-qtquick-controls qml-module-qtquick-controls2 qml-module-qtquick-templates2 qml-module-qtquick-dialogs
  qml-module-qtmultimedia qml-module-qtgraphicaleffects qml-module-qtqml-models2
  qml-module-qt-labs-settings qml-module-qt-labs-platform qml-module-qttest
  qml-module-qtquick-shapes
  # the shell test asks the X server whether the login window is a top-level window
  libxcb1-dev
  # the HTTP client of the gateway services
  libcurl4-openssl-dev
  # video
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libgstrtspserver-1.0-dev
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  gstreamer1.0-plugins-bad gstreamer1.0-plugins-ugly gstreamer1.0-libav
  gstreamer1.0-rtsp gstreamer1.0-gl gstreamer1.0-x
  mpv ffmpeg
  # tests
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  locales
  xvfb xauth sqlite3 mesa-utils libgl1-mesa-dri
  openbox  # the window tests run under a window manager, as on an operator's desktop
  gdb  # a test that hangs prints its threads' backtraces
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${PACKAGES[@]}"
