# Installation (cmake --install) and the Debian package (cpack -G DEB).
# Included by the top-level CMakeLists.txt after the program target exists.
include(GNUInstallDirs)

target_compile_definitions(skiffer_app PRIVATE SKIFFER_VERSION="${PROJECT_VERSION}")

install(TARGETS CVSendFiles RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/skiffer.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/skiffer.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/skiffer-mime.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages RENAME skiffer.xml)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_CURRENT_LIST_DIR}/copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/skiffer)

# Debian wants the manual page and the changelog compressed, reproducibly (-n: no name
# or time stamp inside).
find_program(SKIFFER_GZIP gzip REQUIRED)
set(_packaging_gz)
foreach(_pair "CVSendFiles.1;CVSendFiles.1.gz" "changelog;changelog.gz")
  list(GET _pair 0 _source)
  list(GET _pair 1 _target)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/${_target}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
    COMMAND ${SKIFFER_GZIP} -9n -c ${CMAKE_CURRENT_LIST_DIR}/${_source} > ${CMAKE_BINARY_DIR}/packaging/${_target}
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/${_source} VERBATIM)
  list(APPEND _packaging_gz ${CMAKE_BINARY_DIR}/packaging/${_target})
endforeach()
add_custom_target(skiffer_packaging_docs ALL DEPENDS ${_packaging_gz})
install(FILES ${CMAKE_BINARY_DIR}/packaging/CVSendFiles.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_BINARY_DIR}/packaging/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/skiffer)

set(CPACK_GENERATOR DEB)
# The values reach CPack as written (the description has quotes in it).
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_NAME skiffer)
set(CPACK_PACKAGE_VENDOR "Skiffer developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Uploads files to a folder on an FTP server")
# One string (a CMake list would put ";" at the start of every line); CPack puts the
# summary above it and indents it; an empty line separates paragraphs.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Skiffer is started from the file manager's context menu (\"Send to\") with a
site profile and the selected files. It logs in, directly or through an FTP
proxy, shows the remote folder, lets you browse, and uploads the files (ASCII
or binary by extension; an existing file is overwritten, resumed or skipped).

It also runs without a window for scripts (--batch), edits site profiles and
its own settings (proxy, passive mode, ASCII types, dialling) in a window or
from options, and adds \"Send to\" entries to Nautilus, Nemo, Caja, Dolphin
and Thunar.")
set(CPACK_PACKAGE_CONTACT "Skiffer developers <skiffer@example.org>")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
# The libraries come from dpkg-shlibdeps; the platform plugins (xcb, offscreen) are
# loaded at run time, so no library dependency names them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# QtKeychain loads libsecret at run time to reach the desktop keyring.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, libsecret-1-0")
# SFTP profiles run the user's ssh; FTP needs none of it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "hicolor-icon-theme, shared-mime-info, gnome-keyring | kwalletmanager, openssh-client")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
