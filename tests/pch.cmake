# Precompiled headers for the tests and their harnesses: most of a test's
# compile time goes to GoogleTest's and Qt's headers, parsed again in every
# file. A precompiled header is only used with the flags it was made with, so
# there are two: one for the targets that compile against Qt Widgets, one for
# those that use no Qt at all; a target that uses only part of Qt gets none.
# OXIV_TEST_PCH=OFF builds without them (every file then has to include what it
# uses on its own, as the Windows build, which never uses them, checks).
option(OXIV_TEST_PCH "Precompiled headers for the tests" ON)

# Whether Qt's compile flags reach the target: Qt through what it links
# itself, then through what those libraries pass on to their users (not what
# they only link, $<LINK_ONLY:...>).
function(_oxiv_uses_qt target widgets_out core_out)
    get_target_property(_todo ${target} LINK_LIBRARIES)
    set(_seen "")
    set(_widgets FALSE)
    set(_core FALSE)
    while(_todo)
        list(POP_FRONT _todo _lib)
        if(NOT _lib OR _lib MATCHES "^\\$<" OR _lib IN_LIST _seen)
            continue()
        endif()
        list(APPEND _seen ${_lib})
        if(_lib MATCHES "^Qt5::")
            set(_core TRUE)
            if(_lib STREQUAL "Qt5::Widgets")
                set(_widgets TRUE)
            endif()
        endif()
        if(TARGET ${_lib})
            get_target_property(_more ${_lib} INTERFACE_LINK_LIBRARIES)
            if(_more)
                list(APPEND _todo ${_more})
            endif()
        endif()
    endwhile()
    set(${widgets_out} ${_widgets} PARENT_SCOPE)
    set(${core_out} ${_core} PARENT_SCOPE)
endfunction()

# Every C++ target under DIR (and its subfolders) but those named in ARGN.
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

# Gives every C++ target under DIR the precompiled header that fits its flags.
# EXCLUDE: targets that keep their own (a FUSE program with its own defines).
function(oxiv_test_precompiled_headers dir)
    cmake_parse_arguments(P "" "" "EXCLUDE" ${ARGN})
    if(NOT OXIV_TEST_PCH OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        return()
    endif()
    set(_common <gtest/gtest.h> <algorithm> <atomic> <cerrno> <cstdio> <cstdlib> <cstring> <functional> <memory>
                <string> <thread> <vector>)
    set(_empty ${CMAKE_CURRENT_BINARY_DIR}/testpch.cpp)
    file(WRITE ${_empty} "")
    add_library(testpch_plain OBJECT ${_empty})
    target_link_libraries(testpch_plain PRIVATE GTest::gtest)
    target_precompile_headers(testpch_plain PRIVATE ${_common})
    if(OXIV_HAVE_GUI)
        find_package(Qt5 5.15 COMPONENTS Widgets REQUIRED)
        add_library(testpch_qt OBJECT ${_empty})
        target_link_libraries(testpch_qt PRIVATE GTest::gtest Qt5::Widgets)
        target_precompile_headers(testpch_qt PRIVATE ${_common} <QApplication> <QCoreApplication> <QDialogButtonBox>
                                  <QDir> <QFile> <QLabel> <QLineEdit> <QMessageBox> <QProgressBar> <QPushButton>
                                  <QRegularExpression> <QSettings> <QStackedWidget> <QString> <QTemporaryDir>
                                  <QThread> <QTimer> <QTranslator> <QWidget>)
    endif()
    _oxiv_cxx_targets(${dir} _targets)
    foreach(_t IN LISTS _targets)
        if(_t IN_LIST P_EXCLUDE OR _t MATCHES "^testpch_")
            continue()
        endif()
        _oxiv_uses_qt(${_t} _widgets _core)
        if(_widgets AND TARGET testpch_qt)
            target_precompile_headers(${_t} REUSE_FROM testpch_qt)
        elseif(NOT _core)
            target_precompile_headers(${_t} REUSE_FROM testpch_plain)
        endif()
    endforeach()
endfunction()
