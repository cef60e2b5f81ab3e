# Install layout and the Debian package (cpack in a build configured with
# -DCMAKE_INSTALL_PREFIX=/usr; scripts/package.sh does both).
#
#   bin/oxivcli
#   bin/Oxiv                    wrapper: starts lib/oxiv/Oxiv from lib/oxiv
#   lib/oxiv/                   Oxiv, lang.*.qm (read from the working directory),
#                               Oxiv_manual.pdf, Oxiv_manual.de.pdf (read from the program's folder)
#   lib/udev/oxiv-cardid        udev helper, and lib/udev/rules.d/70-oxiv-card.rules,
#                               74-oxiv-card-late.rules
#   share/applications, share/icons/hicolor, share/metainfo, <sysconfdir>/xdg/autostart
#
# Everything goes into the component "oxiv"; cardsim, tests and benchmarks are not
# installed.
if(WIN32)
    if(OXIV_HAVE_GUI)
        include(${CMAKE_CURRENT_LIST_DIR}/packaging-windows.cmake)
    endif()
    return()
endif()
include(GNUInstallDirs)

set(OXIV_INSTALL_APPDIR lib/oxiv)
set(OXIV_INSTALL_UDEVDIR lib/udev)
set(_pkg ${CMAKE_CURRENT_LIST_DIR}/../packaging)

install(TARGETS oxivcli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT oxiv)
# Next to udev's own helpers, where the rule finds it by name.
install(TARGETS oxiv-cardid RUNTIME DESTINATION ${OXIV_INSTALL_UDEVDIR} COMPONENT oxiv)
install(FILES ${_pkg}/70-oxiv-card.rules ${_pkg}/74-oxiv-card-late.rules
        DESTINATION ${OXIV_INSTALL_UDEVDIR}/rules.d COMPONENT oxiv)

if(OXIV_HAVE_GUI)
    install(TARGETS Oxiv RUNTIME DESTINATION ${OXIV_INSTALL_APPDIR} COMPONENT oxiv)
    file(GLOB _ts CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/translations/lang.*.ts)
    foreach(_file ${_ts})
        get_filename_component(_name ${_file} NAME_WE)
        get_filename_component(_lang ${_file} EXT)
        string(REGEX REPLACE "\\.ts$" ".qm" _lang "${_lang}")
        install(FILES ${CMAKE_BINARY_DIR}/bin/${_name}${_lang} DESTINATION ${OXIV_INSTALL_APPDIR} COMPONENT oxiv)
    endforeach()
    install(FILES ${CMAKE_BINARY_DIR}/bin/Oxiv_manual.pdf ${CMAKE_BINARY_DIR}/bin/Oxiv_manual.de.pdf
            DESTINATION ${OXIV_INSTALL_APPDIR} COMPONENT oxiv)

    file(RELATIVE_PATH OXIV_WRAPPER_APPDIR ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}
         ${CMAKE_INSTALL_PREFIX}/${OXIV_INSTALL_APPDIR})
    configure_file(${_pkg}/Oxiv.in ${CMAKE_BINARY_DIR}/packaging/Oxiv @ONLY)
    install(PROGRAMS ${CMAKE_BINARY_DIR}/packaging/Oxiv DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT oxiv)

    # The icon in the theme's sizes, drawn by scripts/make-images.py.
    install(DIRECTORY ${_pkg}/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons COMPONENT oxiv)
    install(FILES ${_pkg}/oxiv.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT oxiv)
    install(FILES ${_pkg}/com.quorvane.oxiv.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT oxiv)
    # /etc for the prefix /usr, else etc/ under the prefix (relative, so that
    # "cmake --install --prefix" moves it too).
    if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
        set(_autostart /etc/xdg/autostart)
    else()
        set(_autostart ${CMAKE_INSTALL_SYSCONFDIR}/xdg/autostart)
    endif()
    install(FILES ${_pkg}/oxiv-autostart.desktop DESTINATION ${_autostart} RENAME oxiv.desktop COMPONENT oxiv)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME oxiv)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR ${OXIV_MAKER_NAME})
set(CPACK_PACKAGE_CONTACT "${OXIV_MAKER_NAME} <support@quorvane.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${OXIV_TOOL_NAME}")
set(CPACK_PACKAGE_DESCRIPTION
    "Finds inserted Lumidra Camera Cards, activates and deactivates their security, logs in with the PIN, backs up the recordings into a timestamped folder and wipes the card, shows the card's state and resets it. Oxiv is the desktop program with a tray icon, oxivcli the command-line tool.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Only the programs; nothing of another component (should one appear) is packaged.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};oxiv;/")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${OXIV_MAKER_NAME} <support@quorvane.com>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS qttranslations5-l10n)
# Kept as a conffile, so that a local change survives upgrades.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${_pkg}/postinst ${_pkg}/postrm ${_pkg}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The autostart entry lands in /etc only for the prefix /usr; a package from a build
# for another prefix would put it where nothing looks.
configure_file(${_pkg}/cpack-options.cmake.in ${CMAKE_BINARY_DIR}/packaging/cpack-options.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/packaging/cpack-options.cmake)
include(CPack)
