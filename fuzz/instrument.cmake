# Included before the libraries are defined: coverage for libFuzzer and the
# sanitizers in everything the harnesses link (Qt itself stays as installed).
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "OXIV_BUILD_FUZZ needs clang with libFuzzer (CXX=clang++-14), not ${CMAKE_CXX_COMPILER_ID}")
endif()
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined)
