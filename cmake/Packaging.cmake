# Install rules and the Debian package (cpack -G DEB), built with ZELLBRETT_PACKAGED=ON.
include(GNUInstallDirs)
install(TARGETS zellbrett RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/zellbrett.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
if(ZELLBRETT_PACKAGED)
  foreach(size IN LISTS zellbrett_icon_sizes)
    install(FILES ${zellbrett_icon_dir}/${size}/zellbrett.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  endforeach()
  install(FILES ${zellbrett_icon_svg} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()
configure_file(${PROJECT_SOURCE_DIR}/packaging/de.tannfeld.zellbrett.metainfo.xml
               ${PROJECT_BINARY_DIR}/de.tannfeld.zellbrett.metainfo.xml @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/de.tannfeld.zellbrett.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

set(CPACK_PACKAGE_CONTACT "Tannfeld <info@tannfeld.de>")
# The Debian revision of the package made from this version.
set(zellbrett_deb_revision 1)
set(zellbrett_deb_version ${PROJECT_VERSION}-${zellbrett_deb_revision})

# /usr/share/doc/zellbrett: the machine-readable copyright file with the program's own terms
# (packaging/licenses/Zellbrett.txt, as the license paragraph: each line indented, an empty
# line as " .") and the licences of the Debian packages it uses, and the Debian changelog,
# compressed without a name or a time in its header.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/licenses/Zellbrett.txt zellbrett_license_lines
     ENCODING UTF-8)
set(zellbrett_license_dep5 "")
foreach(line IN LISTS zellbrett_license_lines)
  if(line STREQUAL "")
    set(line ".")
  endif()
  string(APPEND zellbrett_license_dep5 " ${line}\n")
endforeach()
string(STRIP "${zellbrett_license_dep5}" zellbrett_license_dep5)
set(zellbrett_license_dep5 " ${zellbrett_license_dep5}")
set(zellbrett_doc ${PROJECT_BINARY_DIR}/doc)
find_program(GZIP gzip REQUIRED)
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/copyright.in ${zellbrett_doc}/copyright @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in ${zellbrett_doc}/changelog.Debian
               @ONLY)
add_custom_command(OUTPUT ${zellbrett_doc}/changelog.Debian.gz
  COMMAND ${GZIP} -9nc ${zellbrett_doc}/changelog.Debian > ${zellbrett_doc}/changelog.Debian.gz
  DEPENDS ${zellbrett_doc}/changelog.Debian)
add_custom_target(zellbrett_changelog ALL DEPENDS ${zellbrett_doc}/changelog.Debian.gz)
install(FILES ${zellbrett_doc}/copyright ${zellbrett_doc}/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The manual page, German as the program.
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/zellbrett.1.in ${zellbrett_doc}/zellbrett.1
               @ONLY)
add_custom_command(OUTPUT ${zellbrett_doc}/zellbrett.1.gz
  COMMAND ${GZIP} -9nc ${zellbrett_doc}/zellbrett.1 > ${zellbrett_doc}/zellbrett.1.gz
  DEPENDS ${zellbrett_doc}/zellbrett.1)
add_custom_target(zellbrett_manual ALL DEPENDS ${zellbrett_doc}/zellbrett.1.gz)
install(FILES ${zellbrett_doc}/zellbrett.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zellbrett)
set(CPACK_PACKAGE_VENDOR "${ZELLBRETT_MAKER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "QR-Code-Generator: Text, Links und WLAN-Daten als PNG")
# Lines of at most 80 characters, as Debian's package tools show them.
set(CPACK_PACKAGE_DESCRIPTION
    "Zellbrett macht aus einem Text, einer Webadresse, einer Telefonnummer,
WLAN-Zugangsdaten oder einem Bezahllink einen QR-Code und speichert ihn als
PNG-Bild. Ein Fenster, ein Knopf, kein Netz und keine Einstellungen.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${zellbrett_deb_revision})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${ZELLBRETT_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The toolkit's German texts ("Ja", "Nein", "Speichern") come from Qt's translations.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-translations-l10n")
# "Ja" in the box "Fertig" hands the file to xdg-open (Qt's way to the desktop's default
# application); without it the answer does nothing. Recommended, as Debian's desktop programs
# do: a desktop that opens files its own way works without it. Breeze's SVG icons and Qt's SVG
# icon engine draw the boxes' icons sharp where the desktop's theme cannot; without them the
# boxes show Qt's bitmaps.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, breeze-icon-theme, libqt6svg6")
include(CPack)
