list(APPEND ZORV_SHARED_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/AccountRecords.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AppBundleInfo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AppUpdatePolicyRecords.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ContentRange.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HttpClient.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Url.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UrlComponents.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZorvAPIClient.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZorvAPIError.cpp
)
list(APPEND ZORV_SHARED_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ConnectionRecoveryMessage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LocalNetworkPrivacyRecovery.cpp
)
list(APPEND ZORV_SHARED_SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZorvConfig.cpp)
list(APPEND ZORV_SHARED_SOURCES ${CMAKE_CURRENT_LIST_DIR}/IceServerResolver.cpp)
list(APPEND ZORV_SHARED_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/AppUpdatePolicyCheckState.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZorvClientBuildPolicy.cpp
)
