# The names the packaged Windows installation gives to the launcher's own files. The game
# is installed into the same folder, so its manifest must not name any of them; the rule
# on its names is compiled with this list (packaging/windows/deploy.py names), and laying
# out the installation (deploy.py stage) fails when it deploys or imports anything the
# list lacks.

# The DLLs the programs are linked against, the system's included: besides these, the
# list holds what Qt and its plugins import. The layout's check names any that is missing.
set(BLIMMERTON_DEPLOYED_IMPORTS
  Qt5Core.dll Qt5Gui.dll Qt5Network.dll Qt5Widgets.dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll libssp-0.dll
  ADVAPI32.dll bcrypt.dll CRYPT32.dll dbghelp.dll DNSAPI.dll IPHLPAPI.DLL KERNEL32.dll msvcrt.dll ntdll.dll SHELL32.dll WS2_32.dll)
set(BLIMMERTON_DEPLOYED_PROGRAMS blimmerton-launcher.exe blimmerton-patch.exe)
set(BLIMMERTON_DEPLOY_SCRIPT ${PROJECT_SOURCE_DIR}/packaging/windows/deploy.py)

# Adds the list to target: the launcher's names in a packaged Windows build, none elsewhere
# (the .deb keeps the launcher under /usr/lib/games, apart from the game).
function(blimmerton_deployed_files target)
  if(NOT (WIN32 AND BLIMMERTON_PACKAGED AND BLIMMERTON_BUILD_GUI))
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src/patcher/DeployedFiles_none.cpp)
    return()
  endif()
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  file(GLOB_RECURSE _resources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/resources/*)
  set(_out ${CMAKE_CURRENT_BINARY_DIR}/DeployedFiles.cpp)
  list(JOIN BLIMMERTON_DEPLOYED_IMPORTS "," _imports)
  add_custom_command(OUTPUT ${_out}
    COMMAND ${Python3_EXECUTABLE} ${BLIMMERTON_DEPLOY_SCRIPT} names --qt ${BLIMMERTON_WINDOWS_QT}
            --resources ${PROJECT_SOURCE_DIR}/resources --imports ${_imports} --out ${_out}
            ${BLIMMERTON_DEPLOYED_PROGRAMS}
    DEPENDS ${BLIMMERTON_DEPLOY_SCRIPT} ${_resources}
    COMMENT "Listing the names the Windows installation deploys"
    VERBATIM)
  # The rule that makes the list lives here, and target may be another directory's.
  add_custom_target(${target}_deployed_files DEPENDS ${_out})
  add_dependencies(${target} ${target}_deployed_files)
  target_sources(${target} PRIVATE ${_out})
endfunction()
