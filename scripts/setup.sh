#!/usr/bin/env bash
# Installs every Debian package the build, the program and the tests need. Quick when all
# of them are already there; runs apt-get update only when something is missing.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ ccache pkg-config libxcb1-dev
  qt6-base-dev libqt6opengl6-dev qt6-charts-dev libgl1-mesa-dev qt6-translations-l10n qt6-qpa-plugins libqt6svg6
  libcurl4-openssl-dev libproj-dev proj-data libgeos-dev libexpat1-dev libsqlite3-dev libdeflate-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # the map tile server (Java) and Korean text
  default-jdk-headless libmapsforge-java fonts-nanum
  # Tessel: DXF reading (GDAL/OGR), the map writer's libraries (osmosis's entity classes, JTS, Guava, Trove)
  libgdal-dev osmosis libjts-java libguava-java libtrove3-java
  # tests and trying the program under a virtual screen
  xvfb xauth x11-utils imagemagick xdotool openbox libxml2-utils sqlite3 curl osmosis
  # GPX checks: an outside reader in the tests, a converter to compare with in the benchmark
  python3-gpxpy gpsbabel
  # MBTiles export check: GDAL reads the written file
  gdal-bin
  # DXF checks: an outside reader and auditor in the tests
  python3-ezdxf
  # fuzz targets (scripts/fuzz.sh): clang with libFuzzer and the sanitizers
  clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
