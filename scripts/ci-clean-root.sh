#!/usr/bin/env bash
# Proves the README's two commands on a fresh Debian 12 system: builds and tests this checkout
# inside a new `debootstrap --variant=minbase bookworm` root where only scripts/setup.sh installs
# anything, then starts the program there with the README's run command under Xvfb and waits
# for its main window, and runs the fuzz targets for a fixed time. A package installed by hand
# on this machine can never make it pass.
#
# Run as root from anywhere in the checkout: bash scripts/ci-clean-root.sh
# Cache (kept between runs, rebuilt when missing or damaged): $QUORVIK_CI_CACHE, by default
# /var/cache/quorvik-ci: the unpacked base root as a tarball, the downloaded .deb files, ccache.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
cache=${QUORVIK_CI_CACHE:-/var/cache/quorvik-ci}
mirror=${QUORVIK_CI_MIRROR:-http://deb.debian.org/debian}
base_tar=$cache/bookworm-minbase.tar.gz
window_title="QUORVIK  GPS Tool 프로그램"

if [ "$(id -u)" -ne 0 ]; then
  echo "ci-clean-root: must run as root (debootstrap, chroot and mounts)" >&2
  exit 2
fi

log() { printf '[ci-clean-root %s] %s\n' "$(date +%H:%M:%S)" "$*"; }
started=$(date +%s)

mkdir -p "$cache/debs/partial" "$cache/ccache"

if ! command -v debootstrap >/dev/null; then
  log "installing debootstrap on the host"
  DEBIAN_FRONTEND=noninteractive apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends debootstrap
fi

# The base root: made once with debootstrap, kept as a tarball with its checksum beside it.
base_ok() {
  [ -s "$base_tar" ] && [ -s "$base_tar.sha256" ] &&
    (cd "$cache" && sha256sum --quiet -c "$(basename "$base_tar").sha256") 2>/dev/null
}
if ! base_ok; then
  log "making the base root (debootstrap --variant=minbase bookworm)"
  rm -f "$base_tar" "$base_tar.sha256"
  fresh=$(mktemp -d /var/tmp/quorvik-ci-base.XXXXXX)
  # debootstrap keeps its own downloads in the root; the shared .deb folder speeds a rebuild.
  mkdir -p "$fresh/var/cache/apt/archives"
  cp -n "$cache"/debs/*.deb "$fresh/var/cache/apt/archives/" 2>/dev/null || true
  if ! debootstrap --variant=minbase bookworm "$fresh" "$mirror"; then
    rm -rf --one-file-system "$fresh"
    echo "ci-clean-root: debootstrap failed" >&2
    exit 1
  fi
  cp -n "$fresh"/var/cache/apt/archives/*.deb "$cache/debs/" 2>/dev/null || true
  rm -f "$fresh"/var/cache/apt/archives/*.deb
  # What a freshly installed Debian 12 reads: main with its updates and security updates.
  rm -f "$fresh/etc/apt/sources.list"
  cat > "$fresh/etc/apt/sources.list.d/debian.sources" <<EOF
Types: deb
URIs: $mirror
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: ${mirror%/debian}/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  tar -C "$fresh" -czf "$base_tar.tmp" .
  rm -rf --one-file-system "$fresh"
  mv "$base_tar.tmp" "$base_tar"
  (cd "$cache" && sha256sum "$(basename "$base_tar")" > "$(basename "$base_tar").sha256")
fi

root=$(mktemp -d /var/tmp/quorvik-ci-root.XXXXXX)
mounted=()

cleanup() {
  local status=$?
  set +e
  # Anything still running inside the root (the program, its map server, Xvfb) ends now.
  for p in /proc/[0-9]*; do
    if [ "$(readlink "$p/root" 2>/dev/null)" = "$root" ]; then
      kill -9 "${p#/proc/}" 2>/dev/null
    fi
  done
  sleep 0.5
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}"
  done
  if ! grep -q " $root" /proc/mounts; then
    rm -rf --one-file-system "$root"
  else
    echo "ci-clean-root: left mounted under $root" >&2
  fi
  log "done in $(( $(date +%s) - started )) s"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

log "unpacking the base root into $root"
tar -C "$root" -xzf "$base_tar"
cp /etc/resolv.conf "$root/etc/resolv.conf"

bind() { # bind SOURCE TARGET-IN-ROOT [options]
  mkdir -p "$root$2"
  mount --bind "$1" "$root$2"
  mounted+=("$root$2")
}
mkdir -p "$root/proc" "$root/sys"
mount -t proc proc "$root/proc"; mounted+=("$root/proc")
mount -t sysfs sys "$root/sys"; mounted+=("$root/sys")
bind /dev /dev
bind /dev/pts /dev/pts
bind "$cache/debs" /var/cache/apt/archives
bind "$cache/ccache" /var/cache/ccache
chroot "$root" chown _apt:root /var/cache/apt/archives/partial
# apt in the root keeps what it downloads (the Docker-style images turn that off; this root does not).
echo 'Binary::apt::APT::Keep-Downloaded-Packages "true";' > "$root/etc/apt/apt.conf.d/10keep-debs"

log "copying the checkout into the root"
mkdir -p "$root/src/quorvik"
if git -C "$repo" rev-parse --git-dir >/dev/null 2>&1; then
  # Tracked files and new ones not ignored: what a clone of this work would hold.
  (cd "$repo" && git ls-files -z --cached --others --exclude-standard |
    xargs -0 -r sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' sh |
    tar --null -T - -cf -) | tar -C "$root/src/quorvik" -xf -
else
  (cd "$repo" && tar --exclude='./build*' -cf - .) | tar -C "$root/src/quorvik" -xf -
fi

in_root() {
  chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root LANG=C.UTF-8 TERM=dumb CCACHE_DIR=/var/cache/ccache \
    /bin/bash -c "$1"
}

log "running the README's test command: bash scripts/test.sh"
set +e
in_root 'cd /src/quorvik && bash scripts/test.sh' 2>&1 | tee "$root/test.log"
test_status=${PIPESTATUS[0]}
set -e
summary=$(grep -E '^[0-9]+% tests passed' "$root/test.log" | tail -1 || true)
log "tests: exit status $test_status; ${summary:-no CTest summary line}"

start_status=0
if [ "$test_status" -eq 0 ]; then
  log "starting the program with the README's run command under Xvfb"
  set +e
  in_root 'cd /src/quorvik && bash scripts/setup.sh && bash scripts/build.sh' >/dev/null
  in_root "cd /src/quorvik && (Xvfb :77 -screen 0 1600x1200x24 -nolisten tcp >/tmp/xvfb.log 2>&1 &)
    export DISPLAY=:77
    for i in \$(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.2; done
    bash scripts/run.sh >/tmp/run.log 2>&1 &
    run_pid=\$!
    found=
    for i in \$(seq 60); do
      if xdotool search --name '^${window_title}\$' >/dev/null 2>&1; then found=1; break; fi
      kill -0 \$run_pid 2>/dev/null || break
      sleep 0.5
    done
    if [ -z \"\$found\" ]; then
      echo 'the main window did not appear within 30 s'; tail -20 /tmp/run.log; exit 1
    fi
    echo 'main window shown: ${window_title}'
    kill -TERM \$run_pid; wait \$run_pid 2>/dev/null; exit 0"
  start_status=$?
  set -e
  log "program start: $([ "$start_status" -eq 0 ] && echo ok || echo FAILED)"
fi

fuzz_status=0
if [ "$test_status" -eq 0 ] && [ "$start_status" -eq 0 ]; then
  log "fuzzing the readers of outside input: bash scripts/fuzz.sh ${QUORVIK_CI_FUZZ_SECONDS:-60}"
  set +e
  in_root "cd /src/quorvik && bash scripts/fuzz.sh ${QUORVIK_CI_FUZZ_SECONDS:-60}"
  fuzz_status=$?
  set -e
  log "fuzzing: $([ "$fuzz_status" -eq 0 ] && echo no crash || echo FAILED)"
fi

echo "${summary:-no CTest summary line}"
if [ "$test_status" -ne 0 ]; then
  exit "$test_status"
fi
[ "$start_status" -eq 0 ] || exit "$start_status"
exit "$fuzz_status"
