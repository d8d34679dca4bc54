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

# Called where set -e does not act (a condition), hence the &&. write_recipe states these same
# steps for the sources archive.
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
  -DFEATURE_system_zlib=OFF -DFEATURE_androiddeployqt=OFF
  # No built-in copy of freedesktop.org's MIME database (340 KB in Qt6Core.dll): the program
  # asks for no MIME type. Its save dialog filters by "*.png", and on Windows the dialog and
  # the open action are the system's own; a QMimeDatabase without it knows only the default
  # type.
  -DFEATURE_mimetype_database=OFF)

# Every library cross_library built or found in the cache in this run, in that order, and for
# each what the recipe in the sources archive needs: its source package, version, key,
# install_prefix, SOURCE_DATE_EPOCH and CMake arguments (one per line).
recipe_libraries=()
declare -gA recipe_source=() recipe_version=() recipe_key=() recipe_install=() recipe_epoch=() \
  recipe_args=()

# Builds the Debian source package $2, at the version of the installed package $1, with the
# options that follow, into the cache prefix named $3-<version>-<key>, with $4 jobs; sets
# lib_prefix. The build sees SOURCE_DATE_EPOCH only as lib_epoch gives it.
cross_library() {
  local binary=$1 source=$2 name=$3 build_jobs=$4
  shift 4
  local version src key
  version=$(installed_version "$binary")
  src=$(fetch_source "$source" "$version")
  key=$(digest "$@" "$(compiler_key)")
  lib_prefix="$cache/$name-$version-$key"
  (
    if [ -n "${lib_epoch:-}" ]; then export SOURCE_DATE_EPOCH=$lib_epoch; else unset SOURCE_DATE_EPOCH; fi
    cached_build "$lib_prefix" "$name $version" cmake_cross "$src" "$lib_prefix" "$build_jobs" "$@"
  )
  [ -n "${recipe_source[$name]:-}" ] || recipe_libraries+=("$name")
  recipe_source[$name]=$source
  recipe_version[$name]=$version
  recipe_key[$name]=$key
  recipe_install[$name]=${install_prefix:-}
  recipe_epoch[$name]=${lib_epoch:-}
  recipe_args[$name]=$(printf '%s\n' "$@")
}

ensure_qt() {
  qt_host=(-DQT_HOST_PATH=/usr
    -DQT_HOST_PATH_CMAKE_DIR="/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/cmake")
  # About 21 CPU-minutes as DLLs: on 2 cores with an empty cache it took 10.5 minutes.
  local cpu_minutes=21 src
  src=$(fetch_source qt6-base "$(installed_version qt6-base-dev-tools)")
  # The times in the DLLs' headers are those of the source package's last changelog entry;
  # source and build folders are named relative to the cache in file names the code keeps.
  lib_epoch=$(dpkg-parsechangelog -l "$src/debian/changelog" -STimestamp) \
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

# The Debian packages whose files the builds read, "package version", one a line: the
# compiler, its headers and libraries, CMake with its modules, Ninja, Perl (qtbase's header
# script), the host Qt (its CMake files, which QT_HOST_PATH_CMAKE_DIR points at, and moc, rcc
# and uic with their library), the MinGW zlib header that qtbase's configure step looks at,
# dpkg-source, and NSIS with its stubs and plug-ins.
recipe_tools() {
  dpkg-query -W -f='${Package} ${Version}\n' g++-mingw-w64-x86-64-posix \
    gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-common mingw-w64-x86-64-dev \
    cmake cmake-data ninja-build perl-base qt6-base-dev qt6-base-dev-tools libqt6core6 \
    libz-mingw-w64-dev dpkg-dev nsis nsis-common
}

# $1 as a double-quoted shell word in which the cache folder is "$top".
recipe_word() {
  local q=${1//\\/\\\\}
  q=${q//\"/\\\"}
  q=${q//\$/\\\$}
  q=${q//\`/\\\`}
  printf '"%s"' "${q//"$cache"/\$top}"
}

# Writes into the folder $1 the recipe of the libraries built in this run (recipe_libraries):
# rebuild.sh, which unpacks the source packages beside it and builds each with every option,
# flag and step and the same folder names, checks the tool versions, strips the shipped
# programs as scripts/package-windows does and compares them with a shipped folder; the
# toolchain file; and BUILD.txt, which says how to run it. $2... are the shipped programs made
# from the libraries, "shipped-name:library:file-in-its-prefix".
write_recipe() {
  local dir=$1
  shift
  mkdir -p "$dir/cmake"
  cp "$toolchain" "$dir/cmake/mingw-w64-x86_64.cmake"
  local name arg entry
  {
    cat <<'HEAD'
#!/usr/bin/env bash
# Rebuilds Zellbrett's Windows libraries from the Debian source packages beside this file,
# exactly as the release built them, on Debian 12 with the tools named below:
#   ./rebuild.sh WORK [SHIPPED]
# WORK is an empty folder: each library is unpacked, built and staged there under the folder
# names the release used (the file names inside the DLLs are relative to WORK). SHIPPED is the
# folder Zellbrett/ unpacked from the zip: the rebuilt programs, stripped with the time in the
# header of its zellbrett.exe (or SOURCE_DATE_EPOCH when it is not given), are compared with
# its files byte for byte. ONLY="NAME..." builds only those libraries (and strips only what
# comes from them). ./rebuild.sh --key-args NAME prints library NAME's CMake arguments that
# its folder's key is the digest of (with WORK as $top).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
triplet=x86_64-w64-mingw32
toolchain=$here/cmake/mingw-w64-x86_64.cmake

HEAD
    echo "# Debian's packages of the tools, each at the version the release was built with."
    echo "tools=("
    recipe_tools | sed 's/.*/  "&"/'
    echo ")"
    echo "# The compiler's own line; the folder keys are made from it and the toolchain file."
    echo "compiler=$(recipe_word "$("$triplet-g++-posix" --version | head -1)")"
    echo
    echo "# library NAME SOURCE-PACKAGE VERSION KEY INSTALL-PREFIX SOURCE_DATE_EPOCH CMAKE-ARGUMENTS..."
    echo "# INSTALL-PREFIX empty: installed into the folder itself; else configured for that"
    echo "# prefix and staged below the folder with DESTDIR. SOURCE_DATE_EPOCH empty: unset."
    echo "libraries() {"
    for name in "${recipe_libraries[@]}"; do
      printf '  library %s %s %s %s %s %s' "$name" "${recipe_source[$name]}" "${recipe_version[$name]}" \
        "${recipe_key[$name]}" "$(recipe_word "${recipe_install[$name]}")" "$(recipe_word "${recipe_epoch[$name]}")"
      while IFS= read -r arg; do
        [ -n "$arg" ] && printf ' \\\n    %s' "$(recipe_word "$arg")"
      done <<<"${recipe_args[$name]}"
      echo
    done
    echo "}"
    echo
    echo "# The shipped programs: \"name-in-Zellbrett/ library file-below-its-folder\"; stripped."
    echo "shipped=("
    for entry in "$@"; do
      IFS=: read -r shipped_name lib file <<<"$entry"
      echo "  \"$shipped_name $lib $file\""
    done
    echo ")"
    cat <<'BODY'

if [ "${1:-}" = --key-args ]; then
  want=$2
  library() {
    [ "$1" = "$want" ] || return 0
    shift 6
    printf '%s\n' "$@"
  }
  top=${top:?set top to the WORK folder}
  libraries
  exit 0
fi

top=$(realpath -m "${1:?usage: rebuild.sh WORK [SHIPPED]}")
shipped_dir=${2:+$(realpath "$2")}
for tool in "${tools[@]}"; do
  read -r pkg version <<<"$tool"
  have=$(dpkg-query -W -f='${Version}' "$pkg" 2>/dev/null || true)
  [ "$have" = "$version" ] ||
    { echo "$pkg is at \"$have\", the release was built with $version" >&2; [ "${REBUILD_ANY_TOOLS:-}" = 1 ] || exit 1; }
done
[ "$("$triplet-g++-posix" --version | head -1)" = "$compiler" ] || echo "the compiler differs: $compiler was used" >&2
unset CFLAGS CXXFLAGS CPPFLAGS LDFLAGS
mkdir -p "$top"

library() {
  local name=$1 source=$2 version=$3 key=$4 install=$5 epoch=$6
  shift 6
  [ -z "${ONLY:-}" ] || [[ " $ONLY " == *" $name "* ]] || return 0
  local upstream=${version#*:}
  upstream=${upstream%-*}
  local tree="$top/src/${source}_$version/$source-$upstream" prefix="$top/$name-$version-$key"
  rm -rf "$top/src/${source}_$version" "$prefix" "$prefix.build"
  mkdir -p "$top/src/${source}_$version"
  dpkg-source --no-check -x "$here/$source/"*.dsc "$tree" >/dev/null
  (
    if [ -n "$epoch" ]; then export SOURCE_DATE_EPOCH=$epoch; else unset SOURCE_DATE_EPOCH; fi
    cmake -G Ninja -S "$tree" -B "$prefix.build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="${install:-$prefix}" "$@"
    cmake --build "$prefix.build" -j "${JOBS:-$(nproc)}"
    DESTDIR=${install:+$prefix} cmake --install "$prefix.build"
  )
  eval "folder_$name=\$prefix"
}
libraries

# strip writes SOURCE_DATE_EPOCH into each PE header: the release's time, which every shipped
# program's header holds.
if [ -n "$shipped_dir" ]; then
  pe=$(od -A n -t u4 -j 60 -N 4 "$shipped_dir/zellbrett.exe" | tr -d ' ')
  SOURCE_DATE_EPOCH=$(od -A n -t u4 -j $((pe + 8)) -N 4 "$shipped_dir/zellbrett.exe" | tr -d ' ')
fi
differ=0
for entry in "${shipped[@]}"; do
  read -r name lib file <<<"$entry"
  folder_var=folder_$lib
  [ -n "${!folder_var:-}" ] || continue
  [ -n "${SOURCE_DATE_EPOCH:-}" ] || { echo "give SHIPPED, or SOURCE_DATE_EPOCH as the time of the release" >&2; exit 1; }
  export SOURCE_DATE_EPOCH
  mkdir -p "$(dirname "$top/shipped/$name")"
  "$triplet-strip" -o "$top/shipped/$name" "${!folder_var}$file"
  if [ -n "$shipped_dir" ]; then
    if cmp -s "$top/shipped/$name" "$shipped_dir/$name"; then
      echo "same: $name"
    else
      echo "differs: $name"
      differ=1
    fi
  fi
done
exit "$differ"
BODY
  } >"$dir/rebuild.sh"
  chmod 755 "$dir/rebuild.sh"
}
