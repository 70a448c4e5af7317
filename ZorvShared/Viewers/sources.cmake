list(APPEND ZORV_SHARED_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/BigUInt.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RDPCertificateDecision.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RDPSessionTypes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RemoteViewportPolicy.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RFBClient.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RFBCrypto.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RFBDecoder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RFBFrameBuffer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RFBRectangleDecoder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RFBRectangleDecoderZRLE.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RFBTypes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RFBKeymap.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RFBViewerGeometry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RFBViewerModel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RelayRFBTransport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SSHTunnelRFBTransport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TCPRFBTransport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VaultCredentialLookup.cpp
)
# GCC 12 takes Asio's recycling coroutine-frame allocator, once inlined into the tasks' lambdas, for a
# mismatched new/delete pair; the pair is Asio's own and matches.
