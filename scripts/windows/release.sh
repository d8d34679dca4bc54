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
release_licenses=(GCC-Runtime.txt GPL-3.0.txt LGPL-3.0.txt MinGW-w64.txt NSIS.txt Qt-third-party.txt
  Qt-translations.txt Qt.txt THIRD-PARTY-NOTICES.txt Zellbrett.txt zint.txt zlib.txt)
release_files=("${release_licenses[@]/#/LICENSES/}" Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll
  platforms/qwindows.dll qt.conf translations/qtbase_de.qm zellbrett.exe)

# The Debian source packages in the sources archive: the source package and the installed
# binary package whose version is the one built or shipped. One more library is one more entry.
release_source_packages=("qt6-base qt6-base-dev-tools" "qt6-translations qt6-translations-l10n"
  "zint libzint-dev" "libz-mingw-w64 libz-mingw-w64-dev" "mingw-w64 mingw-w64-x86-64-dev" "nsis nsis")

# qtbase's third-party parts, by the Ids of its qt_attribution.json files: those in the shipped
# DLLs ("Id:file"), and those the build leaves out (other systems, features turned off, the
# build system's own scripts). Every Id of the source is in one of the two lists
# (scripts/windows/qt-notices checks it); scripts/test-windows finds each shipped part in
# its DLL.
release_qt_parts=(blake2:Qt6Core.dll doubleconversion:Qt6Core.dll easing:Qt6Core.dll
  md4:Qt6Core.dll md5:Qt6Core.dll pcre2:Qt6Core.dll pcre2-sljit:Qt6Core.dll
  rfc6234:Qt6Core.dll sha1:Qt6Core.dll sha3_endian:Qt6Core.dll sha3_keccak:Qt6Core.dll
  siphash:Qt6Core.dll tinycbor:Qt6Core.dll unicode-character-database:Qt6Core.dll
  unicode-cldr:Qt6Core.dll zlib:Qt6Core.dll
  aglfn:Qt6Gui.dll grayraster:Qt6Gui.dll harfbuzz-ng:Qt6Gui.dll
  icc-sRGB-color-profile:Qt6Gui.dll libpng:Qt6Gui.dll md4c:Qt6Gui.dll
  smooth-scaling-algorithm:Qt6Gui.dll webgradients:Qt6Gui.dll xserverhelper:Qt6Gui.dll)
release_qt_left_out=(android-gradle-wrapper android-native-style catch2 cocoa-platform-plugin
  cycle dejayvu extra-cmake-modules forkfd freetype freetype-bdf freetype-pcf freetype-zlib
  kwin libdbus-1-headers libjpeg libpsl linuxperf opengl-es2-headers opengl-headers pixman psl
  qeventdispatcher_cf valgrind vera_font VulkanMemoryAllocator vulkan-xml-spec xcb-xinput)
