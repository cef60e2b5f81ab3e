# Precompiled headers: most of the compile time of a file that uses Qt or
# GoogleTest goes to their headers, parsed again in every file. A precompiled
# header is only used with the flags it was made with, so each folder that asks
# for them gets one per kind of target: for those that compile against Qt
# Widgets, against Qt Core alone, and (with GTEST) against neither.
# OXIV_PCH=OFF builds without them; every file then has to include what it uses
# on its own, as the Windows build, which never uses them, checks too.
option(OXIV_PCH "Precompiled headers for the desktop program and the tests" ON)

# Which of Qt's modules pass their compile flags on to the target: through what
# it links itself, then through what those libraries pass on to their users
# (not what they only link, $<LINK_ONLY:...>).
function(_oxiv_qt_kind target out)
    get_target_property(_todo ${target} LINK_LIBRARIES)
    set(_seen "")
    set(_kind plain)
    while(_todo)
        list(POP_FRONT _todo _lib)
        if(NOT _lib OR _lib MATCHES "^\\$<" OR _lib IN_LIST _seen)
            continue()
        endif()
        list(APPEND _seen ${_lib})
        if(_lib STREQUAL "Qt5::Widgets")
            set(_kind widgets)
        elseif(_lib MATCHES "^Qt5::" AND _kind STREQUAL "plain")
            set(_kind core)
        endif()
        if(TARGET ${_lib})
            get_target_property(_more ${_lib} INTERFACE_LINK_LIBRARIES)
            if(_more)
                list(APPEND _todo ${_more})
            endif()
        endif()
    endwhile()
    set(${out} ${_kind} PARENT_SCOPE)
endfunction()

# Every target under DIR (and its subfolders) that compiles C++.
function(_oxiv_cxx_targets dir out)
    get_property(_targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(_subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(_sub IN LISTS _subdirs)
        _oxiv_cxx_targets(${_sub} _more)
        list(APPEND _targets ${_more})
    endforeach()
    set(_result "")
    foreach(_t IN LISTS _targets)
        get_target_property(_type ${_t} TYPE)
        if(_type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|OBJECT_LIBRARY)$")
            list(APPEND _result ${_t})
        endif()
    endforeach()
    set(${out} ${_result} PARENT_SCOPE)
endfunction()

# oxiv_precompiled_headers(NAME [GTEST] [EXCLUDE targets...]): gives every C++
# target of this folder and its subfolders the precompiled header of its kind;
# the headers are made by targets NAME_widgets, NAME_core and NAME_plain, for
# the kinds that are there.
# EXCLUDE: targets with defines of their own (a FUSE program).
function(oxiv_precompiled_headers name)
    cmake_parse_arguments(P "GTEST" "" "EXCLUDE" ${ARGN})
    if(NOT OXIV_PCH OR WIN32 OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        return()
    endif()
    _oxiv_cxx_targets(${CMAKE_CURRENT_SOURCE_DIR} _targets)
    set(_common <algorithm> <atomic> <cerrno> <cstdio> <cstdlib> <cstring> <functional> <memory> <string> <thread>
                <vector>)
    set(_libs "")
    if(P_GTEST)
        list(PREPEND _common <gtest/gtest.h>)
        set(_libs GTest::gtest)
    endif()
    set(_core <QCoreApplication> <QDateTime> <QDir> <QFile> <QFileInfo> <QObject> <QRegularExpression> <QSettings>
              <QString> <QStringList> <QTemporaryDir> <QThread> <QTimer> <QTranslator>)
    set(_widgets ${_core} <QApplication> <QDialog> <QDialogButtonBox> <QLabel> <QLineEdit> <QMessageBox>
                 <QProgressBar> <QPushButton> <QStackedWidget> <QWidget>)
    set(_empty ${CMAKE_CURRENT_BINARY_DIR}/${name}_pch.cpp)
    file(WRITE ${_empty} "")
    set(_used "")
    set(_users "")
    foreach(_t IN LISTS _targets)
        if(NOT _t IN_LIST P_EXCLUDE)
            _oxiv_qt_kind(${_t} _kind)
            list(APPEND _used ${_kind})
            list(APPEND _users "${_t}=${_kind}")
        endif()
    endforeach()
    list(REMOVE_DUPLICATES _used)
    foreach(_kind IN LISTS _used)
        set(_maker ${name}_${_kind})
        add_library(${_maker} OBJECT ${_empty})
        set_target_properties(${_maker} PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
        target_link_libraries(${_maker} PRIVATE ${_libs})
        if(_kind STREQUAL "plain")
            target_precompile_headers(${_maker} PRIVATE ${_common})
        elseif(_kind STREQUAL "core")
            find_package(Qt5 5.15 COMPONENTS Core REQUIRED)
            target_link_libraries(${_maker} PRIVATE Qt5::Core)
            target_precompile_headers(${_maker} PRIVATE ${_common} ${_core})
        else()
            find_package(Qt5 5.15 COMPONENTS Widgets REQUIRED)
            target_link_libraries(${_maker} PRIVATE Qt5::Widgets)
            target_precompile_headers(${_maker} PRIVATE ${_common} ${_widgets})
        endif()
    endforeach()
    foreach(_user IN LISTS _users)
        string(REPLACE "=" ";" _user ${_user})
        list(GET _user 0 _t)
        list(GET _user 1 _kind)
        target_precompile_headers(${_t} REUSE_FROM ${name}_${_kind})
    endforeach()
endfunction()
