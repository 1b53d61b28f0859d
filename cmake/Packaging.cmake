# Installation and the Debian package (cpack -G DEB in a Release build).
# On Linux the programs go to <prefix>/bin and the assets to <prefix>/share/pellory/assets, where asset_path
# finds them; elsewhere the assets stay beside the programs.
include(GNUInstallDirs)

install(TARGETS pellory pellory-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(UNIX AND NOT APPLE)
    install(DIRECTORY ${PELLORY_ASSETS_DIR}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/pellory/assets)
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/pellory.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES ${PELLORY_ASSETS_DIR}/pellory.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps)
else()
    install(DIRECTORY ${PELLORY_ASSETS_DIR}/ DESTINATION ${CMAKE_INSTALL_BINDIR}/assets)
endif()

set(CPACK_PACKAGE_NAME pellory)
set(CPACK_PACKAGE_VENDOR "The Pellory developers")
set(CPACK_PACKAGE_CONTACT "The Pellory developers <support@pellory.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Receipts to Estonian VAT refund packets")
set(CPACK_PACKAGE_DESCRIPTION
    "Pellory turns a folder of purchase receipts, card-payment slips and bank statements into the monthly\n"
    "packets filed for a VAT refund in Estonia: a filled form workbook, an Invoices PDF, a redacted\n"
    "BankStatement PDF and a packet archive. Documents are read locally by text recognition or, with the\n"
    "user's own key, by an AI vision model.")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://pellory.app/")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# Shared libraries are found by dpkg-shlibdeps; plugins that Qt loads at run time are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-image-formats-plugins, libqt6svg6")
# Cameras are reached through GStreamer.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gstreamer1.0-plugins-good, xdg-utils")
include(CPack)
