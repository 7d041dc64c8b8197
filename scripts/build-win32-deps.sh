#!/bin/sh
# Cross-builds zlib, libpng, libdeflate and GoogleTest for i686-w64-mingw32
# (static libraries) into $NORVANE_DEPS_PREFIX, by default
# ~/.cache/norvane/deps/i686-w64-mingw32, which the win32 preset searches.
# zlib, libpng and libdeflate come from Debian's source packages
# (libdeflate's Debian copyright file is kept in share/doc/libdeflate/ for
# the zip), GoogleTest from /usr/src/googletest. A stamp file records the
# versions; when they match, nothing is built again.
#
# Needs: mingw-w64, cmake, dpkg-dev (for apt-get source), googletest, and a
# deb-src entry (added here when missing; that part needs root).
set -eu

triple=i686-w64-mingw32
prefix="${NORVANE_DEPS_PREFIX:-${HOME}/.cache/norvane/deps/${triple}}"
work="${prefix}.build"
here="$(cd "$(dirname "$0")/.." && pwd)"
toolchain="${here}/cmake/toolchain-${triple}.cmake"
jobs="${NORVANE_JOBS:-6}"

log() { printf 'build-win32-deps: %s\n' "$*" >&2; }

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# The source versions apt knows for a package, newest first.
source_versions() {
  apt-cache showsrc "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -u -r -V
}

# Fetches and unpacks the newest source version that a mirror really has
# (a security update may be listed but not downloadable).
fetch_source() {
  for version in $(source_versions "$1"); do
    if apt-get source -qq "$1=${version}" >/dev/null 2>&1; then
      printf '%s' "${version}"
      return 0
    fi
    rm -rf ./"$1"* 2>/dev/null || true
  done
  log "cannot fetch the source of $1"
  return 1
}

# Debian 12 keeps its sources in deb822 form; add the matching deb-src entry.
ensure_deb_src() {
  if [ -n "$(source_versions zlib)" ] && [ -n "$(source_versions libpng1.6)" ] &&
    [ -n "$(source_versions libdeflate)" ]; then
    return
  fi
  log "adding a deb-src entry and updating the package lists"
  as_root sh -c 'cat > /etc/apt/sources.list.d/norvane-deb-src.sources' <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  as_root apt-get update -qq
}

ensure_deb_src
zlib_version="$(source_versions zlib | head -n 1)"
png_version="$(source_versions libpng1.6 | head -n 1)"
deflate_version="$(source_versions libdeflate | head -n 1)"
gtest_version="$(dpkg-query -W -f '${Version}' googletest)"
compiler_version="$(${triple}-gcc-posix -dumpfullversion)"
stamp_text="zlib ${zlib_version}; libpng ${png_version}; libdeflate ${deflate_version}; googletest ${gtest_version}; gcc ${compiler_version}; recipe 1"

if [ -f "${prefix}/.stamp" ] && [ "$(cat "${prefix}/.stamp")" = "${stamp_text}" ]; then
  log "up to date (${stamp_text})"
  exit 0
fi

log "building ${stamp_text}"
rm -rf "${prefix}" "${work}"
mkdir -p "${prefix}" "${work}"
cd "${work}"
zlib_used="$(fetch_source zlib)"
png_used="$(fetch_source libpng1.6)"
deflate_used="$(fetch_source libdeflate)"
log "sources: zlib ${zlib_used}, libpng ${png_used}, libdeflate ${deflate_used}"

# zlib: the Debian tarball lacks win32/, so its own configure builds libz.a.
cd "${work}"/zlib-*/
CHOST=${triple} CC=${triple}-gcc-posix AR=${triple}-ar RANLIB=${triple}-ranlib CFLAGS=-O2 \
  ./configure --static --prefix="${prefix}" >/dev/null
make -j"${jobs}" libz.a >/dev/null
make install >/dev/null

# libpng with its own CMake, against the zlib above.
png_source="$(ls -d "${work}"/libpng1.6-*/)"
cmake -S "${png_source}" -B "${work}/png-build" -G "Unix Makefiles" \
  -DCMAKE_TOOLCHAIN_FILE="${toolchain}" \
  -DNORVANE_DEPS_PREFIX="${prefix}" -DNORVANE_BUILDING_DEPS=ON \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="${prefix}" \
  -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
  -DZLIB_INCLUDE_DIR="${prefix}/include" -DZLIB_LIBRARY="${prefix}/lib/libz.a" >/dev/null
cmake --build "${work}/png-build" -j"${jobs}" >/dev/null
cmake --install "${work}/png-build" >/dev/null

# libdeflate with its own Makefile, which names a mingw static library
# libdeflatestatic.lib; it is installed as libdeflate.a.
cd "${work}"/libdeflate-*/
make -j"${jobs}" CC="${triple}-gcc-posix" AR="${triple}-ar" libdeflatestatic.lib >/dev/null
mkdir -p "${prefix}/lib" "${prefix}/include" "${prefix}/share/doc/libdeflate"
cp libdeflatestatic.lib "${prefix}/lib/libdeflate.a"
cp libdeflate.h "${prefix}/include/"
cp debian/copyright "${prefix}/share/doc/libdeflate/copyright"

# GoogleTest (with gmock) from Debian's sources.
cmake -S /usr/src/googletest -B "${work}/gtest-build" -G "Unix Makefiles" \
  -DCMAKE_TOOLCHAIN_FILE="${toolchain}" \
  -DNORVANE_DEPS_PREFIX="${prefix}" -DNORVANE_BUILDING_DEPS=ON \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="${prefix}" >/dev/null
cmake --build "${work}/gtest-build" -j"${jobs}" >/dev/null
cmake --install "${work}/gtest-build" >/dev/null

rm -rf "${work}"
printf '%s' "${stamp_text}" > "${prefix}/.stamp"
log "done: ${prefix}"
