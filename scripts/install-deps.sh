#!/usr/bin/env bash
# Installs what the project needs on Debian 12, and nothing when it is all
# there already. Usage: scripts/install-deps.sh [build|test|package]
#   build: what building and running the command-line tool needs
#   test:  also the test peers, the Windows cross build, Wine and the GUI test
#   package: what scripts/package-win32.sh needs to make the Windows zip
set -euo pipefail

profile="${1:-build}"

build_packages=(cmake make g++ pkg-config libpng-dev zlib1g-dev libdeflate-dev)
test_packages=(
  "${build_packages[@]}"
  libgtest-dev googletest clang libclang-rt-14-dev
  imagemagick sox libsox-fmt-all ffmpeg pngcheck python3-pil mate-backgrounds
  mingw-w64 dpkg-dev wine wine32:i386 xvfb xdotool x11-utils fonts-ipafont-gothic zip unzip
)
package_packages=(cmake make mingw-w64 dpkg-dev googletest zip)

case "$profile" in
  build) wanted=("${build_packages[@]}") ;;
  test) wanted=("${test_packages[@]}") ;;
  package) wanted=("${package_packages[@]}") ;;
  *) echo "usage: $0 [build|test|package]" >&2; exit 2 ;;
esac

missing=()
for package in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

# wine32 comes from the i386 architecture.
for package in "${missing[@]}"; do
  if [[ "$package" == *:i386 ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${sudo_cmd[@]}" dpkg --add-architecture i386
  fi
done

echo "Installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
