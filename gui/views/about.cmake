# About dialog, added to the views library.
set(OXIV_HOMEPAGE_HOST "www.quorvane.com" CACHE STRING "The maker's homepage host shown in the About dialog (default of the setting)")

target_sources(views PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/about.cpp
    ${CMAKE_CURRENT_LIST_DIR}/about.h
    ${CMAKE_CURRENT_LIST_DIR}/about.ui)
target_compile_definitions(views PRIVATE
    OXIV_ABOUT_VERSION="${OXIV_VERSION_STRING}"
    OXIV_HOMEPAGE_HOST_DEFAULT="${OXIV_HOMEPAGE_HOST}")
