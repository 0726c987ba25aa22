# The appcast tells the Windows launcher what to download and run. Update
# signatures are checked too, but that is the second line of defence: the
# address itself must be https, so nobody on the path can swap the feed.
function(blimmerton_require_https_appcast appcast)
  if(NOT appcast MATCHES "^https://[!-~]+$")
    message(FATAL_ERROR "The appcast address must be an https address in plain ASCII without spaces: "
      "'${appcast}'. Set BLIMMERTON_DOWNLOAD_URL to an https:// host.")
  endif()
endfunction()

# Script mode, for the test suite: cmake -DAPPCAST=... -P AppcastCheck.cmake
if(CMAKE_SCRIPT_MODE_FILE AND DEFINED APPCAST)
  blimmerton_require_https_appcast("${APPCAST}")
endif()
