list(APPEND ZORV_SHARED_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/AccountRecords.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AppUpdatePolicyRecords.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HttpClient.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Url.cpp
)
list(APPEND ZORV_SHARED_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ConnectionRecoveryMessage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LocalNetworkPrivacyRecovery.cpp
)
list(APPEND ZORV_SHARED_SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZorvConfig.cpp)
