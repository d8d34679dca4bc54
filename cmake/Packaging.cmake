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

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zellbrett)
set(CPACK_PACKAGE_VENDOR "${ZELLBRETT_MAKER}")
set(CPACK_PACKAGE_CONTACT "Tannfeld <info@tannfeld.de>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "QR-Code-Generator: Text, Links und WLAN-Daten als PNG")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The toolkit's German texts ("Ja", "Nein", "Speichern") come from Qt's translations.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-translations-l10n")
include(CPack)
