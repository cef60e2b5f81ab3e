# Card dialogs (login, activation, deactivation, factory reset, device information), added to the views library.
target_sources(views PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/login.cpp
    ${CMAKE_CURRENT_LIST_DIR}/login.h
    ${CMAKE_CURRENT_LIST_DIR}/login.ui
    ${CMAKE_CURRENT_LIST_DIR}/loginviewmodel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/loginviewmodel.h
    ${CMAKE_CURRENT_LIST_DIR}/activatememory.cpp
    ${CMAKE_CURRENT_LIST_DIR}/activatememory.h
    ${CMAKE_CURRENT_LIST_DIR}/activatememory.ui
    ${CMAKE_CURRENT_LIST_DIR}/activatememoryviewmodel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/activatememoryviewmodel.h
    ${CMAKE_CURRENT_LIST_DIR}/deactivatememory.cpp
    ${CMAKE_CURRENT_LIST_DIR}/deactivatememory.h
    ${CMAKE_CURRENT_LIST_DIR}/deactivatememory.ui
    ${CMAKE_CURRENT_LIST_DIR}/deactivatememoryviewmodel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/deactivatememoryviewmodel.h
    ${CMAKE_CURRENT_LIST_DIR}/factoryresetdialog.cpp
    ${CMAKE_CURRENT_LIST_DIR}/factoryresetdialog.h
    ${CMAKE_CURRENT_LIST_DIR}/factoryresetdialog.ui
    ${CMAKE_CURRENT_LIST_DIR}/factoryresetviewmodel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/factoryresetviewmodel.h
    ${CMAKE_CURRENT_LIST_DIR}/deviceinfodialog.cpp
    ${CMAKE_CURRENT_LIST_DIR}/deviceinfodialog.h
    ${CMAKE_CURRENT_LIST_DIR}/deviceinfodialog.ui
    ${CMAKE_CURRENT_LIST_DIR}/deviceinfoviewmodel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/deviceinfoviewmodel.h)
