list(APPEND ZORV_SHARED_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/AuthControllerSupport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DeviceIdentityStore.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DeviceDescriptorReader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KeychainHangGuard.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KeychainPrimitives.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TokenShadow.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TokenStore.cpp
)
