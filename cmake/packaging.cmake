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
#   share/man/man1/oxivcli.1.gz, Oxiv.1.gz   from the programs' help (cmake/manpage.cmake)
#   share/doc/oxiv/copyright, changelog.gz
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

# The package's own changelog names the version; a release without an entry of
# its own would ship the last one's.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_pkg}/changelog)
file(STRINGS ${_pkg}/changelog _changelog)
list(GET _changelog 0 _entry)
string(REPLACE "." "\\." _version "${PROJECT_VERSION}")
if(NOT _entry MATCHES "^oxiv \\(${_version}\\) ")
    message(FATAL_ERROR "packaging/changelog starts with \"${_entry}\", not with an entry for ${PROJECT_VERSION}")
endif()
foreach(_line IN LISTS _changelog)
    if(_line MATCHES "^ -- .*>  [A-Z][a-z][a-z], [0-9]+ ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
        set(_months Jan January Feb February Mar March Apr April May May Jun June Jul July Aug August Sep September
                    Oct October Nov November Dec December)
        list(FIND _months ${CMAKE_MATCH_1} _at)
        math(EXPR _at "${_at} + 1")
        list(GET _months ${_at} _month)
        # The pages carry the release's date, not the build's.
        set(OXIV_MANPAGE_DATE "${_month} ${CMAKE_MATCH_2}")
        break()
    endif()
endforeach()
if(NOT OXIV_MANPAGE_DATE)
    message(FATAL_ERROR "packaging/changelog: the first entry has no trailer line with its date")
endif()
set(_gen ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${_gen}/man)
find_program(GZIP_EXE gzip REQUIRED)
# Without name and time stamp (-n), so that the same changelog gives the same file.
execute_process(COMMAND ${GZIP_EXE} -9nc ${_pkg}/changelog OUTPUT_FILE ${_gen}/changelog.gz
                RESULT_VARIABLE _status)
if(NOT _status EQUAL 0)
    message(FATAL_ERROR "gzip of packaging/changelog failed: ${_status}")
endif()
install(FILES ${_pkg}/copyright ${_gen}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/oxiv COMPONENT oxiv)

# oxivcli's page is its own --help, run at build time; Oxiv has no help of its
# own (any argument but "--background" shows the window), so its page is the
# text kept here.
function(oxiv_manpage name template)
    set(_out ${_gen}/man/${name}.1.gz)
    set(_program)
    if(ARGN)
        set(_program -DPROGRAM=$<TARGET_FILE:${ARGN}> -DNAME=${name})
    endif()
    add_custom_command(
        OUTPUT ${_out}
        COMMAND ${CMAKE_COMMAND} -DTEMPLATE=${template} -DOUTPUT=${_out} -DVERSION=${OXIV_VERSION_STRING}
                "-DDATE=${OXIV_MANPAGE_DATE}" ${_program} -P ${CMAKE_SOURCE_DIR}/cmake/manpage.cmake
        DEPENDS ${template} ${CMAKE_SOURCE_DIR}/cmake/manpage.cmake ${ARGN}
        COMMENT "Manual page ${name}(1)"
        VERBATIM)
    set_property(GLOBAL APPEND PROPERTY OXIV_MANPAGES ${_out})
    install(FILES ${_out} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT oxiv)
endfunction()

install(TARGETS oxivcli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT oxiv)
oxiv_manpage(oxivcli ${_pkg}/oxivcli.1.in oxivcli)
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
    oxiv_manpage(Oxiv ${_pkg}/Oxiv.1.in)
endif()
get_property(_pages GLOBAL PROPERTY OXIV_MANPAGES)
add_custom_target(manpages ALL DEPENDS ${_pages})

# What dh_strip leaves out too: the compilers' version notes.
set(_stripped ${CMAKE_INSTALL_BINDIR}/oxivcli ${OXIV_INSTALL_UDEVDIR}/oxiv-cardid)
if(OXIV_HAVE_GUI)
    list(APPEND _stripped ${OXIV_INSTALL_APPDIR}/Oxiv)
endif()
install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
        foreach(_file ${_stripped})
            execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                                    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${_file}\" RESULT_VARIABLE _status)
            if(NOT _status EQUAL 0)
                message(FATAL_ERROR \"strip of \${_file} failed: \${_status}\")
            endif()
        endforeach()
    endif()" COMPONENT oxiv)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME oxiv)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR ${OXIV_MAKER_NAME})
set(CPACK_PACKAGE_CONTACT "${OXIV_MAKER_NAME} <support@quorvane.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${OXIV_TOOL_NAME}")
# Lines of at most 80 characters, as Debian's tools show them.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Finds inserted Lumidra Camera Cards, activates and deactivates their\n"
    "security, logs in with the PIN, backs up the recordings into a timestamped\n"
    "folder and wipes the card, shows the card's state and resets it.\n"
    "\n"
    "Oxiv is the desktop program with a tray icon, oxivcli the command-line tool.")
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
