# The Debian package of the launcher, made by CPack from the packaged programs (the
# packaged variant, or the plain ones of a packaged build):
#   bash tools/make-deb.sh
# The programs and their pictures stay together in one directory, where Debian keeps a
# game's programs (a packaged build reads its resources beside its executable); small
# wrappers in /usr/games give each program the player's own installation directory.

set(BLIMMERTON_DEB_APP_DIR "/usr/lib/games/blimmerton-launcher")
string(SUBSTRING "${BLIMMERTON_DEB_APP_DIR}" 1 -1 app_dir)

set(_variant "")
if(TARGET blimmerton-launcher-packaged)
  set(_variant -packaged)
endif()
install(TARGETS blimmerton-launcher${_variant} blimmerton-patch${_variant} RUNTIME DESTINATION "${app_dir}")
# Packing builds the two programs (tools/make-deb.sh), not the whole tree with its tests.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
# dsa_pub.pem stays out: only the Windows self-updater reads it.
install(FILES "${PROJECT_SOURCE_DIR}/resources/Background.png" DESTINATION "${app_dir}/resources")
install(DIRECTORY "${PROJECT_SOURCE_DIR}/resources/icons" "${PROJECT_SOURCE_DIR}/resources/GoButton"
                  "${PROJECT_SOURCE_DIR}/resources/MButton" "${PROJECT_SOURCE_DIR}/resources/XButton"
        DESTINATION "${app_dir}/resources" FILES_MATCHING PATTERN "*.png")

# The launcher starts in the directory its script chose, so a crash report written
# before the game runs lands beside the game's own files, not in the player's home.
set(ENTER_BASE "    cd -- \"$PATCHER_BASE\" || exit 2\n")
foreach(PROGRAM blimmerton-launcher blimmerton-patch)
  set(APP_DIR "${BLIMMERTON_DEB_APP_DIR}")
  configure_file("${CMAKE_CURRENT_LIST_DIR}/program-wrapper.sh.in" "${PROJECT_BINARY_DIR}/packaging/${PROGRAM}" @ONLY)
  install(PROGRAMS "${PROJECT_BINARY_DIR}/packaging/${PROGRAM}" DESTINATION usr/games)
  set(ENTER_BASE "")
endforeach()

install(FILES "${PROJECT_SOURCE_DIR}/resources/linux/blimmerton-launcher.desktop" DESTINATION usr/share/applications)
foreach(size 16 32 48 64 96 128 256)
  install(FILES "${PROJECT_SOURCE_DIR}/resources/icons/icon_${size}x${size}.png"
          DESTINATION "usr/share/icons/hicolor/${size}x${size}/apps" RENAME blimmerton-launcher.png)
endforeach()

# Debian's copyright and changelog files; the changelog's first entry must be this version.
set(_doc usr/share/doc/blimmerton-launcher)
file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/changelog" _latest LIMIT_COUNT 1)
if(NOT _latest MATCHES "^blimmerton-launcher \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/linux/changelog starts with \"${_latest}\": give version ${PROJECT_VERSION} an entry")
endif()
find_program(BLIMMERTON_GZIP gzip REQUIRED)
set(_changelog "${PROJECT_BINARY_DIR}/packaging/changelog.gz")
# -n: no name or time stamp, so that the same changelog packs to the same bytes.
execute_process(COMMAND ${BLIMMERTON_GZIP} -9nc "${CMAKE_CURRENT_LIST_DIR}/changelog"
                OUTPUT_FILE "${_changelog}" COMMAND_ERROR_IS_FATAL ANY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/changelog")
install(FILES "${CMAKE_CURRENT_LIST_DIR}/copyright" "${_changelog}" DESTINATION "${_doc}")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME blimmerton-launcher)
set(CPACK_PACKAGE_VENDOR "Blimmerton")
set(CPACK_PACKAGE_CONTACT "Blimmerton Support <support@blimmerton.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "launcher and updater for the online game Blimmerton")
# CPack puts the summary first and indents each line; an empty line parts paragraphs.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "The Blimmerton Launcher is the player's way into the online game Blimmerton.
Its small window signs the player in to the service (with a saved login
when asked to remember it), installs the game into the player's own data
directory at the first start, keeps it up to date from the service's mirrors,
patching changed files where it can, and starts the game.

The command blimmerton-patch brings an installation up to date without the
window.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${BLIMMERTON_WEBSITE_URL}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Beside the libraries dpkg-shlibdeps finds: the roots every HTTPS request is
# checked against.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ca-certificates")
# The face the window's style names is Arial; Liberation Sans has its metrics, so
# the status texts wrap as they were laid out.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-liberation2")
# Where no Secret Service runs, saved login cookies fall back to the .users file.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "gnome-keyring")
include(CPack)
