# What the Windows build adds: Qt for Windows (from tools/windows-qt.sh), one C++
# runtime per process for the programs that load Qt's DLLs, and the icon, version
# and manifest resources of the programs a player starts.

set(BLIMMERTON_WINDOWS_QT "" CACHE PATH "Qt 5 built for Windows (the qt5-mingw64 tree tools/windows-qt.sh prints)")
if(BLIMMERTON_WINDOWS_QT)
  # The toolchain file searches packages only under its roots.
  list(APPEND CMAKE_FIND_ROOT_PATH ${BLIMMERTON_WINDOWS_QT})
elseif(BLIMMERTON_BUILD_GUI)
  message(FATAL_ERROR "The window on Windows needs Qt for Windows: -DBLIMMERTON_WINDOWS_QT=$(bash tools/windows-qt.sh | tail -n1)")
endif()

# The toolchain links every program fully static, which suits the core's test programs.
# Qt's DLLs use mingw's libstdc++-6.dll, libgcc_s_seh-1.dll and libwinpthread-1.dll:
# a program that loads them must use those same DLLs, or its process would hold two C++
# runtimes passing objects to each other. Such a program sets BLIMMERTON_SHARED_RUNTIME.
foreach(_flag -static-libstdc++ -static-libgcc -static)
  string(REPLACE "${_flag}" "" CMAKE_EXE_LINKER_FLAGS "${CMAKE_EXE_LINKER_FLAGS}")
endforeach()
string(STRIP "${CMAKE_EXE_LINKER_FLAGS}" CMAKE_EXE_LINKER_FLAGS)
target_link_options(project_options INTERFACE
  "$<$<AND:$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>,$<NOT:$<BOOL:$<TARGET_PROPERTY:BLIMMERTON_SHARED_RUNTIME>>>>:-static;-static-libgcc;-static-libstdc++>")

enable_language(RC)

# Makes target a program a player starts: the C++ runtime shared with Qt's DLLs, a
# version resource with the launcher's version, a manifest, and with ICON the
# launcher's icon, made at build time from the icon pictures under resources/.
function(blimmerton_windows_program target)
  cmake_parse_arguments(ARG "ICON;SHARED_RUNTIME" "DESCRIPTION" "" ${ARGN})
  get_target_property(_output ${target} OUTPUT_NAME)
  if(NOT _output)
    set(_output ${target})
  endif()
  set(BLIMMERTON_RC_DESCRIPTION "${ARG_DESCRIPTION}")
  set(BLIMMERTON_RC_FILENAME "${_output}.exe")
  set(BLIMMERTON_RC_NAME "${_output}")
  string(REPLACE "." "," BLIMMERTON_RC_VERSION_COMMAS "${PROJECT_VERSION}.0")
  set(BLIMMERTON_RC_MANIFEST "${PROJECT_SOURCE_DIR}/packaging/windows/program.manifest")
  set(BLIMMERTON_RC_ICON "")
  if(ARG_ICON)
    set(_ico ${CMAKE_BINARY_DIR}/packaging/blimmerton.ico)
    if(NOT TARGET blimmerton_icon)
      find_program(BLIMMERTON_IMAGEMAGICK NAMES convert REQUIRED)
      set(_sizes 16 32 48 64 128 256)
      set(_pngs)
      foreach(_size IN LISTS _sizes)
        list(APPEND _pngs ${PROJECT_SOURCE_DIR}/resources/icons/icon_${_size}x${_size}.png)
      endforeach()
      add_custom_command(OUTPUT ${_ico}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
        COMMAND ${BLIMMERTON_IMAGEMAGICK} ${_pngs} ${_ico}
        DEPENDS ${_pngs}
        COMMENT "Making the launcher's icon")
      add_custom_target(blimmerton_icon DEPENDS ${_ico})
    endif()
    add_dependencies(${target} blimmerton_icon)
    set(BLIMMERTON_RC_ICON "1 ICON \"${_ico}\"")
  endif()
  set(_rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/program.rc.in ${_rc} @ONLY)
  target_sources(${target} PRIVATE ${_rc})
  if(ARG_ICON)
    set_source_files_properties(${_rc} PROPERTIES OBJECT_DEPENDS ${_ico})
  endif()
  if(ARG_SHARED_RUNTIME)
    set_target_properties(${target} PROPERTIES BLIMMERTON_SHARED_RUNTIME ON)
  endif()
endfunction()
