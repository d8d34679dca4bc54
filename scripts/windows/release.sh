# Sourced after env.sh: the Windows release's names, computed once for package-windows,
# test-windows and check-reproducible. Knows nothing of how the files are built.

release_version=$(sed -n -E 's/^project\(zellbrett VERSION ([0-9]+\.[0-9]+\.[0-9]+).*/\1/p' "$root/CMakeLists.txt")
[ -n "$release_version" ] || { echo "no project version in CMakeLists.txt" >&2; return 1; }
release_out=build/windows
release_zip=Zellbrett-$release_version-win64.zip
release_setup=Zellbrett-$release_version-Setup.exe
release_sources=Zellbrett-$release_version-sources.tar.xz

# The Windows programs of the folder Zellbrett/ (each signed when a certificate is given), and
# Qt's among them with the file in Qt's prefix each is made from.
release_qt_programs=(Qt6Core.dll:bin/Qt6Core.dll Qt6Gui.dll:bin/Qt6Gui.dll
  Qt6Widgets.dll:bin/Qt6Widgets.dll platforms/qwindows.dll:plugins/platforms/qwindows.dll)
release_programs=(zellbrett.exe "${release_qt_programs[@]%%:*}")
# Every file of the folder, in name order (C locale), as the zip lists it.
release_licenses=(GCC-Runtime.txt GPL-3.0.txt LGPL-3.0.txt MinGW-w64.txt NSIS.txt Qt-translations.txt
  Qt.txt THIRD-PARTY-NOTICES.txt Zellbrett.txt zint.txt zlib.txt)
release_files=("${release_licenses[@]/#/LICENSES/}" Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll
  platforms/qwindows.dll qt.conf translations/qtbase_de.qm zellbrett.exe)

# The Debian source packages in the sources archive: the source package and the installed
# binary package whose version is the one built or shipped. One more library is one more entry.
release_source_packages=("qt6-base qt6-base-dev-tools" "qt6-translations qt6-translations-l10n"
  "zint libzint-dev" "mingw-w64 mingw-w64-x86-64-dev" "nsis nsis")
