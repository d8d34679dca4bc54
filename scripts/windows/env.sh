# Sourced by the Windows scripts: the cache of target libraries and the Debian source packages
# they are built from (the packages the scripts need are scripts/deps's group windows). Needs
# bash with `set -euo pipefail`.

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
triplet=x86_64-w64-mingw32
toolchain="$root/cmake/mingw-w64-x86_64.cmake"
cache="${XDG_CACHE_HOME:-$HOME/.cache}/zellbrett"
# Qt's own builds may use this many jobs; the rest of the machine stays with the others.
qt_jobs=${ZELLBRETT_QT_JOBS:-$(($(nproc) < 10 ? $(nproc) : 10))}
jobs=${ZELLBRETT_JOBS:-$(($(nproc) < 8 ? $(nproc) : 8))}

# The source package version of the installed Debian package $1.
installed_version() {
  dpkg-query -W -f='${source:Version}' "$1"
}

# A private deb-src list with the URIs and suites of the system's .sources files, so that
# `apt-get source` works without touching the machine's apt configuration.
private_apt() {
  local dir="$cache/apt"
  mkdir -p "$dir/sources" "$dir/lists/partial" "$dir/archives/partial"
  local list="$dir/sources/deb-src.sources"
  local new="$list.new"
  : >"$new"
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] || continue
    sed -E 's/^Types:.*/Types: deb-src/' "$f" >>"$new"
    echo >>"$new"
  done
  if [ -e /etc/apt/sources.list ]; then
    sed -nE 's/^deb[[:space:]]+(\[[^]]*\][[:space:]]+)?([^[:space:]]+)[[:space:]]+([^[:space:]]+)[[:space:]]+(.*)$/Types: deb-src\nURIs: \2\nSuites: \3\nComponents: \4\n/p' \
      /etc/apt/sources.list >>"$new"
  fi
  grep -q '^URIs:' "$new" || { echo "no apt sources found to derive deb-src entries from" >&2; return 1; }
  mv "$new" "$list"
  apt_opts=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$dir/sources"
    -o "Dir::State::Lists=$dir/lists" -o "Dir::Cache=$dir/cache" -o "Dir::Cache::archives=$dir/archives"
    -o "Debug::NoLocking=1" -o "APT::Sandbox::User=root")
  mkdir -p "$dir/cache"
}

# Unpacks Debian source package $1 at version $2 (patches applied) and prints its folder.
# The unpacked tree is kept, with a stamp written only once it is complete; a lock file keeps
# two checkouts from unpacking it at once.
fetch_source() {
  local pkg=$1 version=$2
  local upstream=${version#*:}
  upstream=${upstream%-*}
  local dest="$cache/src/${pkg}_${version}"
  local tree="$dest/$pkg-$upstream"
  mkdir -p "$cache/src"
  local lock
  exec {lock}>"$dest.lock"
  flock "$lock"
  if [ ! -e "$dest/.complete" ]; then
    rm -rf "$dest"
    mkdir -p "$dest"
    if [ -z "${apt_opts+x}" ]; then
      private_apt
      echo "Reading deb-src lists" >&2
      apt-get "${apt_opts[@]}" update -qq >&2
    fi
    echo "Fetching the source package $pkg $version" >&2
    # Called as $(fetch_source ...), where set -e does not reach: a failed step returns itself.
    (cd "$dest" && apt-get "${apt_opts[@]}" source --download-only -qq "$pkg=$version" >&2) || return 1
    # qt6-base's patch for CVE-2023-24607 patches one file (the ODBC driver, not built here) in
    # two parts; dpkg-source warns twice about that form although the patch applies, and those
    # two warnings are dropped. Any other line is shown.
    (cd "$dest" && dpkg-source --no-check -x ./*.dsc "$tree" 2>&1 >/dev/null |
      { grep -v -E "^dpkg-source: warning: (diff '.*' patches file .* more than once|unexpected end of diff '.*')\$" || true; } >&2) ||
      return 1
    touch "$dest/.complete"
  fi
  exec {lock}>&-
  echo "$tree"
}

# A short digest of the arguments, for cache keys.
digest() {
  printf '%s\n' "$@" | sha256sum | cut -c1-12
}

# Configures the CMake build folder $1 with the arguments that follow once, and again only when
# they or the compiler change (the cache prefixes in them carry their keys): ninja keeps the
# object files of every build before, and re-runs CMake itself when a CMakeLists.txt changes.
configure_once() {
  local bin=$1
  shift
  local key
  key=$(digest "$@" "$(compiler_key)")
  if [ -f "$bin/CMakeCache.txt" ] && [ "$(cat "$bin/configure-key" 2>/dev/null)" = "$key" ]; then
    return 0
  fi
  rm -f "$bin/configure-key"
  cmake --fresh -B "$bin" "$@" >/dev/null
  echo "$key" >"$bin/configure-key"
}
