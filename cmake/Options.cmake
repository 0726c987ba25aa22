option(BLIMMERTON_BUILD_GUI "Build the Qt window and the launcher executable" ON)
option(BLIMMERTON_BUILD_TESTS "Build the test suite" ON)
option(BLIMMERTON_BUILD_DEMO "Build the local demo service (and, with the window, the demo game)" ON)
option(BLIMMERTON_WERROR "Treat compiler warnings as errors" OFF)
option(BLIMMERTON_BUILD_FUZZ "Build the libFuzzer targets in fuzz/ (clang only; every target gets coverage instrumentation)" OFF)
option(BLIMMERTON_PACKAGED "Packaged build: resources and the default installation directory sit beside the executable" OFF)
set(BLIMMERTON_SANITIZE "" CACHE STRING "Sanitizers for every target: empty, 'address,undefined' or 'thread'")

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

# Carries the language level, warnings and hardening for every target of the project.
add_library(project_options INTERFACE)
target_compile_options(project_options INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
  -Wold-style-cast -Wcast-align -Wunused -Woverloaded-virtual -Wconversion -Wsign-conversion
  -Wnull-dereference -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)
target_compile_definitions(project_options INTERFACE _GLIBCXX_ASSERTIONS
  $<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
if(BLIMMERTON_WERROR)
  target_compile_options(project_options INTERFACE -Werror)
endif()
if(WIN32 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # mingw-w64 keeps the fortified functions' checks in libssp.
  target_link_libraries(project_options INTERFACE ssp)
endif()
if(BLIMMERTON_SANITIZE)
  target_compile_options(project_options INTERFACE -fsanitize=${BLIMMERTON_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(project_options INTERFACE -fsanitize=${BLIMMERTON_SANITIZE})
endif()
if(BLIMMERTON_BUILD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "BLIMMERTON_BUILD_FUZZ needs clang (libFuzzer)")
  endif()
  # The code under test carries the coverage the fuzzer steers by; only the targets link its main.
  target_compile_options(project_options INTERFACE -fsanitize=fuzzer-no-link)
  target_link_options(project_options INTERFACE -fsanitize=fuzzer-no-link)
endif()
