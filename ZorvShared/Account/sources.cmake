list(APPEND ZORV_SHARED_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/AgentRequestSigner.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AppleSignInParser.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AuthController.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AuthControllerBootstrap.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AuthControllerDeviceTokens.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AuthControllerHostCredentials.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AuthControllerRegistration.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AuthControllerSignIn.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AuthControllerSupport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AuthControllerTokens.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AuthErrorText.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DeviceIdentityStore.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DeviceDescriptorReader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EmailSignInFlow.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KeychainHangGuard.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KeychainPrimitives.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TokenShadow.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TokenStore.cpp
)

# GCC 12 reports Asio's own coroutine-frame allocator as mismatched new/delete in some of the
# controller's coroutines (a false report: the frame's operator new and delete are a pair).
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/AuthControllerBootstrap.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AuthControllerDeviceTokens.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AuthControllerHostCredentials.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AuthControllerRegistration.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AuthControllerSignIn.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AuthControllerTokens.cpp
  PROPERTIES COMPILE_OPTIONS -Wno-mismatched-new-delete)
