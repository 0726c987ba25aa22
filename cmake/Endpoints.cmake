# The service's addresses are compiled in. The defaults live under a reserved
# domain so that a default build can never reach somebody else's site.
set(BLIMMERTON_WEBSITE_URL "https://www.blimmerton.example" CACHE STRING "Website base address (scheme and host, no trailing slash)")
set(BLIMMERTON_ACCOUNT_HOST "account.blimmerton.example" CACHE STRING "Account host name")
set(BLIMMERTON_ACCOUNT_PORT "443" CACHE STRING "Account host port")
set(BLIMMERTON_CONTENT_URL "https://content.blimmerton.example" CACHE STRING "Content host (scheme and host)")
set(BLIMMERTON_DOWNLOAD_URL "https://download.blimmerton.example" CACHE STRING "Download host (scheme and host)")
set(BLIMMERTON_STATUS_URL "https://status.blimmerton.example" CACHE STRING "Status page address")
set(BLIMMERTON_CA_BUNDLE "" CACHE FILEPATH "PEM file of extra trusted roots for every HTTPS request; empty: the system's trust store only")

if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/AppcastCheck.cmake)
  blimmerton_require_https_appcast("${BLIMMERTON_DOWNLOAD_URL}/launcher/windows/appcast.xml")
endif()

# The demo variant (blimmerton-launcher-demo, tools/run-demo.sh and run-demo-windows.sh):
# the local demo service's port and certificate authority.
if(WIN32)
  set(_demo_port 8444)
else()
  set(_demo_port 8443)
endif()
set(BLIMMERTON_DEMO_PORT "${_demo_port}" CACHE STRING "Port of the local demo service the demo variant is built for")
set(BLIMMERTON_DEMO_CA_BUNDLE "${PROJECT_SOURCE_DIR}/.demo/service/tls/ca.pem" CACHE FILEPATH
  "The demo service's certificate authority, trusted by the demo variant")
