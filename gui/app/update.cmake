# Update check, added to the app target (the images, resources.qrc, go into the executable).
set(OXIV_UPDATE_HOST "www.quorvane.com" CACHE STRING "Host of the update information (default of the setting)")

target_sources(app PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/updatecheck.cpp
    ${CMAKE_CURRENT_LIST_DIR}/updatecheck.h)
target_compile_definitions(app PRIVATE OXIV_UPDATE_HOST_DEFAULT="${OXIV_UPDATE_HOST}")
target_link_libraries(app PUBLIC Qt5::Network)
