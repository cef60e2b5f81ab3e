# The Windows desktop program with what it needs next to it, in the build's bin/
# (so that it runs from there) and installed flat into one folder:
#
#   Oxiv.exe, oxivcli.exe, lang.*.qm, Oxiv_manual.pdf, Oxiv_manual.de.pdf, qt.conf
#   Qt5Core.dll, Qt5Gui.dll, Qt5Widgets.dll, Qt5Network.dll
#   libgcc_s_seh-1.dll, libstdc++-6.dll, libwinpthread-1.dll
#   platforms/qwindows.dll, styles/qwindowsvistastyle.dll, translations/qtbase_*.qm
#
# cpack makes the NSIS installer (makensis) and a portable ZIP of the same files.

set(_bin ${CMAKE_BINARY_DIR}/bin)
# Qt's imported targets are seen only where they were found.
find_package(Qt5 5.15 COMPONENTS Core Gui Widgets Network REQUIRED)

set(_qt_dlls)
foreach(_module Core Gui Widgets Network)
    list(APPEND _qt_dlls $<TARGET_FILE:Qt5::${_module}>)
endforeach()

# The compiler's runtime, of the thread model the program and Qt were built with.
set(_runtime_dlls)
foreach(_dll libgcc_s_seh-1.dll libstdc++-6.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${_dll}
                    OUTPUT_VARIABLE _path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${_path}" OR NOT EXISTS "${_path}")
        message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not know ${_dll}")
    endif()
    list(APPEND _runtime_dlls ${_path})
endforeach()

# Qt's own texts in German, from the build machine's Qt of the same version:
# qt_de.qm and the catalogues it names, since it loads only when all of them do.
set(OXIV_QT_TRANSLATIONS_DIR /usr/share/qt5/translations CACHE PATH "Translations of the build machine's Qt")
set(_qt_qm)
foreach(_name qt qtbase qtscript qtmultimedia qtxmlpatterns)
    if(EXISTS ${OXIV_QT_TRANSLATIONS_DIR}/${_name}_de.qm)
        list(APPEND _qt_qm ${OXIV_QT_TRANSLATIONS_DIR}/${_name}_de.qm)
    endif()
endforeach()
foreach(_needed qt qtbase)
    if(NOT EXISTS ${OXIV_QT_TRANSLATIONS_DIR}/${_needed}_de.qm)
        message(FATAL_ERROR "No ${_needed}_de.qm in ${OXIV_QT_TRANSLATIONS_DIR} (Debian: qttranslations5-l10n)")
    endif()
endforeach()

# Without it Qt would look for its plugins and texts under the prefix it was built for.
set(_qt_conf ${CMAKE_BINARY_DIR}/packaging/qt.conf)
file(WRITE ${_qt_conf} "[Paths]\nPrefix = .\nPlugins = .\nTranslations = translations\n")

add_custom_target(windeploy ALL
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_bin}/platforms ${_bin}/styles ${_bin}/translations
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${_qt_dlls} ${_runtime_dlls} ${_qt_conf} ${_bin}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:Qt5::QWindowsIntegrationPlugin> ${_bin}/platforms
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:Qt5::QWindowsVistaStylePlugin> ${_bin}/styles
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${_qt_qm} ${_bin}/translations
    VERBATIM)

install(TARGETS Oxiv oxivcli RUNTIME DESTINATION . COMPONENT oxiv)
install(FILES ${_qt_dlls} ${_runtime_dlls} ${_qt_conf} DESTINATION . COMPONENT oxiv)
# Debian's runtime DLLs carry their debug information (libstdc++ 23 MB of it).
if(CMAKE_STRIP)
    foreach(_dll ${_runtime_dlls})
        get_filename_component(_name ${_dll} NAME)
        install(CODE "execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${_name}\")"
                COMPONENT oxiv)
    endforeach()
endif()
install(FILES $<TARGET_FILE:Qt5::QWindowsIntegrationPlugin> DESTINATION platforms COMPONENT oxiv)
install(FILES $<TARGET_FILE:Qt5::QWindowsVistaStylePlugin> DESTINATION styles COMPONENT oxiv)
install(FILES ${_qt_qm} DESTINATION translations COMPONENT oxiv)
file(GLOB _ts CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/translations/lang.*.ts)
foreach(_file ${_ts})
    get_filename_component(_name ${_file} NAME)
    string(REGEX REPLACE "\\.ts$" ".qm" _name "${_name}")
    install(FILES ${_bin}/${_name} DESTINATION . COMPONENT oxiv)
endforeach()
install(FILES ${_bin}/Oxiv_manual.pdf ${_bin}/Oxiv_manual.de.pdf DESTINATION . COMPONENT oxiv)

set(CPACK_GENERATOR NSIS ZIP)
set(CPACK_PACKAGE_NAME Oxiv)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR ${OXIV_MAKER_NAME})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${OXIV_TOOL_NAME}")
set(CPACK_PACKAGE_FILE_NAME Oxiv-${PROJECT_VERSION}-win64)
set(CPACK_PACKAGE_INSTALL_DIRECTORY Oxiv)
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY Oxiv)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};oxiv;/")
set(CPACK_STRIP_FILES ON)
# The Start-menu entry; the program lies in the installation folder itself.
set(CPACK_PACKAGE_EXECUTABLES Oxiv "${OXIV_TOOL_NAME}")
set(CPACK_NSIS_EXECUTABLES_DIRECTORY .)
set(CPACK_NSIS_INSTALLED_ICON_NAME Oxiv.exe)
set(CPACK_NSIS_DISPLAY_NAME "${OXIV_TOOL_NAME}")
set(CPACK_NSIS_PACKAGE_NAME "${OXIV_TOOL_NAME}")
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
# A 64-bit installer into the 64-bit Program Files, like the program it carries.
set(CPACK_NSIS_DEFINES "Target amd64-unicode")
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_NSIS_URL_INFO_ABOUT "https://www.quorvane.com")
include(CPack)
