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

# Request signing upper-cases the method with full Unicode case mapping.
find_package(ICU REQUIRED COMPONENTS uc)
target_link_libraries(zorv_shared PRIVATE ICU::uc)
