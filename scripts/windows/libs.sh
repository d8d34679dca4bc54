# Sourced after env.sh: builds the target libraries for Windows once and keeps them in the
# cache, each in a prefix named by its source version and a digest of its build options
# and the compiler. A prefix without its stamp is half written and is built again.

source "$root/scripts/lib/progress.sh"

# The compiler and the toolchain file are part of every key.
compiler_key() {
  "$triplet-g++-posix" --version | head -1
  cat "$toolchain"
}

# Runs "$@" (a build into $prefix) unless $prefix carries its stamp. The build folder lives
# beside the prefix and is removed once the stamp is written. A lock file keeps two checkouts
# on one machine from building into the same prefix at once.
cached_build() {
  local prefix=$1 name=$2
  shift 2
  [ -e "$prefix/.complete" ] && return 0
  mkdir -p "$(dirname "$prefix")"
  local lock
  exec {lock}>"$prefix.lock"
  flock "$lock"
  if [ ! -e "$prefix/.complete" ]; then
    echo "Building $name for Windows into $prefix" >&2
    rm -rf "$prefix" "$prefix.build"
    local start=$SECONDS
    "$@"
    touch "$prefix/.complete"
    rm -rf "$prefix.build"
    echo "Built $name in $((SECONDS - start)) s" >&2
  fi
  exec {lock}>&-
}

# Configures, builds and installs; the output goes to a log beside the prefix, and a line every
# 30 s shows ninja's step count. A library with a known cost (cpu_minutes, set by the caller)
# says first how long it is expected to take with $3 jobs on this machine.
cmake_cross() {
  local src=$1 prefix=$2 j=$3
  shift 3
  local log="$prefix.build.log" label progress_note=""
  label=$(basename "$prefix" | cut -d- -f1)
  : >"$log"
  if [ -n "${cpu_minutes:-}" ]; then
    local cores
    cores=$(nproc)
    [ "$j" -lt "$cores" ] && cores=$j
    progress_note="of about $((cpu_minutes / cores + 1)) min"
    echo "  $label takes about $((cpu_minutes / cores + 1)) minutes with $cores jobs ($cpu_minutes CPU-minutes);" \
      "its log: $log" >&2
  else
    echo "  log: $log" >&2
  fi
  progress_hidden "$label" "$log" cmake_cross_steps "$src" "$prefix" "$j" "$@" ||
    { grep -E -B2 -A12 -m3 'error:|CMake Error|FAILED:' "$log" >&2 || tail -40 "$log" >&2; return 1; }
  mv "$log" "$prefix/build.log"
}

# Called where set -e does not act (a condition), hence the &&.
cmake_cross_steps() {
  local src=$1 prefix=$2 j=$3
  shift 3
  cmake -G Ninja -S "$src" -B "$prefix.build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="${install_prefix:-$prefix}" "$@" &&
    cmake --build "$prefix.build" -j "$j" &&
    # A library configured for a neutral install_prefix is staged below $prefix, so that no
    # path of this machine is written into it.
    DESTDIR=${install_prefix:+$prefix} cmake --install "$prefix.build"
}

# qtbase as DLLs: Core, Gui, Widgets and the windows platform plugin. moc, rcc and uic come
# from the build machine's Qt of the same version (qt_host, set by ensure_qt once the packages
# are in). Each DLL carries its own copy of the MinGW runtime (-static at their link), so none
# of libstdc++, libgcc or winpthread has to be shipped beside them. Qt is configured for the
# neutral prefix $qt_install_prefix and staged below the cache folder: its DLLs hold that
# prefix, not a path of this machine, and find their files relative to themselves (qt.conf).
qt_install_prefix=/Qt
qt_options=(-DBUILD_SHARED_LIBS=ON
  -DCMAKE_SHARED_LINKER_FLAGS=-static -DCMAKE_MODULE_LINKER_FLAGS=-static
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
  -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_dbus=OFF -DFEATURE_printsupport=OFF
  -DFEATURE_testlib=OFF -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF
  -DINPUT_opengl=no -DFEATURE_opengl=OFF -DFEATURE_vulkan=OFF
  # Debian's tarball lacks src/3rdparty/wintab.
  -DFEATURE_tabletevent=OFF
  # DirectWrite's font engine is built only together with Direct2D.
  -DFEATURE_directwrite3=OFF
  -DFEATURE_zstd=OFF -DFEATURE_icu=OFF -DFEATURE_freetype=OFF -DFEATURE_jpeg=OFF
  -DFEATURE_system_zlib=OFF -DFEATURE_androiddeployqt=OFF)

# Builds the Debian source package $2, at the version of the installed package $1, with the
# options that follow, into the cache prefix named $3-<version>-<key>, with $4 jobs; sets
# lib_prefix.
cross_library() {
  local binary=$1 source=$2 name=$3 build_jobs=$4
  shift 4
  local version src
  version=$(installed_version "$binary")
  src=$(fetch_source "$source" "$version")
  lib_prefix="$cache/$name-$version-$(digest "$@" "$(compiler_key)")"
  cached_build "$lib_prefix" "$name $version" cmake_cross "$src" "$lib_prefix" "$build_jobs" "$@"
}

ensure_qt() {
  qt_host=(-DQT_HOST_PATH=/usr
    -DQT_HOST_PATH_CMAKE_DIR="/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/cmake")
  # About 120 CPU-minutes as DLLs: on 2 cores 768 of its 960 steps took 47 minutes.
  local cpu_minutes=120 src
  src=$(fetch_source qt6-base "$(installed_version qt6-base-dev-tools)")
  # The times in the DLLs' headers are those of the source package's last changelog entry;
  # source and build folders are named relative to the cache in file names the code keeps.
  SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l "$src/debian/changelog" -STimestamp) \
    install_prefix=$qt_install_prefix cross_library qt6-base-dev-tools qt6-base qtbase "$qt_jobs" \
    "${qt_host[@]}" "${qt_options[@]}" -DCMAKE_C_FLAGS="-ffile-prefix-map=$cache/=" \
    -DCMAKE_CXX_FLAGS="-ffile-prefix-map=$cache/="
  qt_prefix=$lib_prefix$qt_install_prefix
}

# zint 2.11 always builds its DLL too; the static library is libzint-static.a.
zint_options=(-DZINT_STATIC=ON -DZINT_USE_PNG=OFF -DZINT_USE_QT=OFF -DZINT_TEST=OFF)

ensure_zint() {
  cross_library libzint-dev zint zint "$jobs" "${zint_options[@]}"
  zint_prefix=$lib_prefix
}

gtest_options=(-DBUILD_GMOCK=OFF -Dgtest_disable_pthreads=OFF -DBUILD_SHARED_LIBS=OFF)

ensure_gtest() {
  cross_library libgtest-dev googletest googletest "$jobs" "${gtest_options[@]}"
  gtest_prefix=$lib_prefix
}

# libspng's source tree: the Windows tests compile its one C file themselves.
ensure_spng_source() {
  spng_source=$(fetch_source libspng "$(installed_version libspng-dev)")
}
