# The download model's tests for Windows, run under wine: the Windows file I/O
# (copy, times, flush, uncached read-back) on a Windows file system. GoogleTest
# is built from its sources (Debian: googletest), since no mingw build of it
# is packaged.
set(OXIV_GOOGLETEST_DIR /usr/src/googletest CACHE PATH "GoogleTest's sources")
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${OXIV_GOOGLETEST_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# In bin/, next to the DLLs it needs.
add_executable(download_tests ${CMAKE_CURRENT_LIST_DIR}/download/downloadmodel_test.cpp
                              ${CMAKE_CURRENT_LIST_DIR}/download/testtree.h)
target_link_libraries(download_tests PRIVATE download gtest gtest_main)

# The card dialogs in German with the translations loaded the program's way,
# run by scripts/wine-gui-test.sh in the program's folder and the installed one.
add_executable(german_tests ${CMAKE_CURRENT_LIST_DIR}/views/german_test.cpp)
target_include_directories(german_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/support)
target_link_libraries(german_tests PRIVATE app gtest)

# The waits, look-ups and picture texts of the Qt tests, for the pictures below.
add_library(testsupport_qt STATIC ${CMAKE_CURRENT_LIST_DIR}/support/qttest.cpp ${CMAKE_CURRENT_LIST_DIR}/support/qttest.h
                                  ${CMAKE_CURRENT_LIST_DIR}/support/shottext.cpp
                                  ${CMAKE_CURRENT_LIST_DIR}/support/shottext.h)
set_target_properties(testsupport_qt PROPERTIES AUTOMOC ON)
target_include_directories(testsupport_qt PUBLIC ${CMAKE_CURRENT_LIST_DIR}/support)
target_link_libraries(testsupport_qt PUBLIC Qt5::Widgets gtest)

# The documentation's pictures of the program under wine, with their texts
# (scripts/wine-gui-test.sh): the program's start-up, with its resources (the
# manifest names the Windows versions it is made for, as Oxiv.exe's does).
add_executable(windows_screenshot ${CMAKE_CURRENT_LIST_DIR}/views/windows_screenshot.cpp
                                  ${CMAKE_CURRENT_LIST_DIR}/support/drivenstartup.h
                                  ${PROJECT_BINARY_DIR}/gui/app/Oxiv.rc)
target_link_libraries(windows_screenshot PRIVATE app oxiv_resources testsupport_qt)
