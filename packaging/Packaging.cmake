# Installation (cmake --install) and the Debian package (cpack -G DEB).
# Included by the top-level CMakeLists.txt after the program target exists.
include(GNUInstallDirs)

target_compile_definitions(skiffer_gui PRIVATE SKIFFER_VERSION="${PROJECT_VERSION}")

install(TARGETS CVSendFiles RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/skiffer.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/skiffer.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/skiffer-mime.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages RENAME skiffer.xml)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/skiffer)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME skiffer)
set(CPACK_PACKAGE_VENDOR "Skiffer developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Uploads files to a folder on an FTP server")
set(CPACK_PACKAGE_DESCRIPTION
    "Skiffer is started from the file manager's context menu with a site profile and the\n"
    "selected files; it logs in, shows the remote folder and uploads the files. It also\n"
    "runs without a window for scripts (--batch).")
set(CPACK_PACKAGE_CONTACT "Skiffer developers <skiffer@example.org>")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
# The libraries come from dpkg-shlibdeps; the platform plugins (xcb, offscreen) are
# loaded at run time, so no library dependency names them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "hicolor-icon-theme, shared-mime-info")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
