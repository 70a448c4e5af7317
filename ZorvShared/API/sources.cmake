list(APPEND ZORV_SHARED_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/AccountRecords.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AppUpdatePolicyRecords.cpp
)
