# Sourced after env.sh: runs Windows programs under Wine in a throw-away prefix inside the
# build folder. A fresh prefix links its Documents folder to $HOME, so Wine's programs get a
# HOME of their own there too; the scripts themselves keep theirs (and with it the cache).

# Debian's wine64 package keeps its 64-bit loader in Wine's library folder.
wine_loader() {
  local w
  for w in /usr/lib/wine/wine64 "/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null)/wine/wine64" \
    "$(command -v wine64 || true)"; do
    [ -n "$w" ] && [ -x "$w" ] && { echo "$w"; return 0; }
  done
  echo "no 64-bit Wine loader found (package wine64)" >&2
  return 1
}

# Makes a new prefix under $1 (removing an old one) and exports what the runs need.
wine_prefix() {
  local dir
  dir=$(realpath -m "$1")
  # A run that failed may have left programs of the old prefix running, and with them a window
  # that a search by title would find again.
  if [ -d "$dir/prefix" ]; then
    WINEPREFIX="$dir/prefix" ZELLBRETT_WINE_HOME="$dir/home" ZELLBRETT_WINE_TMP="$dir/tmp" wineserver_kill
  fi
  rm -rf "$dir"
  mkdir -p "$dir/home" "$dir/tmp"
  export WINEPREFIX="$dir/prefix" ZELLBRETT_WINE_HOME="$dir/home" WINEARCH=win64
  # Wine keeps its server's socket in a wine-XXXXXX folder under TMPDIR and leaves the folder
  # behind: it goes with the prefix.
  export ZELLBRETT_WINE_TMP="$dir/tmp"
  export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
  # err: lines stay, every one a failure; fixme: lines tell of what Wine does not do yet.
  export WINEDEBUG=fixme-all
  wine_exec wineboot --init >"$dir/wineboot.log" 2>&1 || { cat "$dir/wineboot.log" >&2; return 1; }
  wineserver_wait
  # winemenubuilder is turned off above, so Wine's own start-up entry for it would log an
  # error at every start; without the entry every err: line is one of ours.
  wine_exec reg delete 'HKLM\Software\Microsoft\Windows\CurrentVersion\RunServices' \
    /v winemenubuilder /f >>"$dir/wineboot.log" 2>&1 || { cat "$dir/wineboot.log" >&2; return 1; }
  wineserver_wait
  # Debian's Wine does not load the fonts of fonts-wine from where the package puts them: without
  # Tahoma in the prefix, "MS Shell Dlg" falls back to whatever host font sorts first, and with a
  # math font a one-line field draws its text above its visible area.
  cp /usr/share/wine/fonts/tahoma.ttf /usr/share/wine/fonts/tahomabd.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
}

# Runs the Wine loader with the prefix's HOME.
wine_exec() {
  [ -n "${wine:-}" ] || wine=$(wine_loader)
  HOME="${ZELLBRETT_WINE_HOME:?made by wine_prefix}" TMPDIR="$ZELLBRETT_WINE_TMP" LC_ALL=C.UTF-8 "$wine" "$@"
}

# Runs the prefix's wineserver (the one beside the loader) with the prefix's HOME.
wineserver_run() {
  [ -n "${wine:-}" ] || wine=$(wine_loader)
  local server
  server=$(dirname "$wine")/wineserver
  [ -x "$server" ] || server=wineserver
  HOME="$ZELLBRETT_WINE_HOME" TMPDIR="${ZELLBRETT_WINE_TMP:-${TMPDIR:-/tmp}}" "$server" "$@"
}

# Waits until every program of the prefix has ended.
wineserver_wait() {
  wineserver_run -w
}

# Ends every program of the prefix; no server running is no failure.
wineserver_kill() {
  wineserver_run -k 2>/dev/null || true
  wineserver_run -w 2>/dev/null || true
}

# Wine's error lines: "0074:err:msvcrt:..." from a thread, "err:virtual:..." from a process
# that has none yet.
wine_errors() {
  grep -E '(^|:)err:' "$1"
}

# Runs a Windows program; its standard error is added to $log and shown. Fails when the
# program fails or when Wine has logged an error (err:) into $log, such as a C runtime call
# that Windows would reject (err:msvcrt), which Wine itself lets pass. A program that starts
# others and does not wait for them (an NSIS uninstaller) is checked again with
# wine_errors "$log" once wineserver_wait has returned.
wine_run() {
  local log=$1
  shift
  local rc=0
  wine_exec "$@" 2> >(tee -a "$log" >&2) || rc=$?
  wait
  if wine_errors "$log" >/dev/null; then
    echo "Wine reports an error in $*:" >&2
    wine_errors "$log" >&2
    return 1
  fi
  return "$rc"
}
