# Build settings of the backend URL choice (the production backend, the override gate, the code of
# automated sign-ins).
set(ZORV_DEFAULT_BACKEND_URL "https://api.zorv.app" CACHE STRING "Production backend base URL")
set(ZORV_BACKEND_OVERRIDES_ALLOWED "YES" CACHE STRING "Whether ZORV_BACKEND_URL and the zorvBackendURL setting may override the backend")
set(ZORV_QA_AUTOMATION_OTP_CODE "517284" CACHE STRING "One-time code of automated sign-in runs")
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/ZorvConfig.cpp PROPERTIES COMPILE_DEFINITIONS
  "ZORV_DEFAULT_BACKEND_URL=\"${ZORV_DEFAULT_BACKEND_URL}\";ZORV_BACKEND_OVERRIDES_ALLOWED=\"${ZORV_BACKEND_OVERRIDES_ALLOWED}\";ZORV_QA_AUTOMATION_OTP_CODE=\"${ZORV_QA_AUTOMATION_OTP_CODE}\"")

# The STUN server every ICE list starts with. A build for tests or local trials may point it at a
# loopback STUN server so that nothing reaches outside the machine.
set(ZORV_PUBLIC_STUN_URL "stun:stun.l.google.com:19302" CACHE STRING "STUN server entry of every ICE server list")
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/IceServerResolver.cpp PROPERTIES COMPILE_DEFINITIONS
  "ZORV_PUBLIC_STUN_URL=\"${ZORV_PUBLIC_STUN_URL}\"")

# The application's information values (a Mac bundle's version keys).
set(ZORV_APP_VERSION "${PROJECT_VERSION}" CACHE STRING "Version the update check reports")
set(ZORV_APP_BUILD "" CACHE STRING "Build number the update check reports (empty: none)")
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/AppBundleInfo.cpp PROPERTIES COMPILE_DEFINITIONS
  "ZORV_APP_VERSION=\"${ZORV_APP_VERSION}\";ZORV_APP_BUILD=\"${ZORV_APP_BUILD}\"")

# The client build's update-gate answers.
option(ZORV_CLIENT_SESSIONS_WHEN_UPDATE_CHECK_UNREACHABLE "New sessions may start while the update check cannot reach the backend" ON)
option(ZORV_CLIENT_LAB_BUILD "The client is a lab build" OFF)
set(ZORV_CLIENT_UPDATE_CHANNEL "stable" CACHE STRING "Release channel of the client's update check")
set_property(CACHE ZORV_CLIENT_UPDATE_CHANNEL PROPERTY STRINGS stable beta qa dev)
if(NOT ZORV_CLIENT_UPDATE_CHANNEL MATCHES "^(stable|beta|qa|dev)$")
  message(FATAL_ERROR "ZORV_CLIENT_UPDATE_CHANNEL must be stable, beta, qa or dev")
endif()
set(_zorv_sessions_unreachable 0)
if(ZORV_CLIENT_SESSIONS_WHEN_UPDATE_CHECK_UNREACHABLE)
  set(_zorv_sessions_unreachable 1)
endif()
set(_zorv_lab_build 0)
if(ZORV_CLIENT_LAB_BUILD)
  set(_zorv_lab_build 1)
endif()
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/ZorvClientBuildPolicy.cpp PROPERTIES COMPILE_DEFINITIONS
  "ZORV_CLIENT_SESSIONS_WHEN_UPDATE_CHECK_UNREACHABLE=${_zorv_sessions_unreachable};ZORV_CLIENT_LAB_BUILD=${_zorv_lab_build};ZORV_CLIENT_UPDATE_CHANNEL=\"${ZORV_CLIENT_UPDATE_CHANNEL}\"")
