list(APPEND ZORV_AI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ZorvAIURL.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZorvAIProviderConnection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZorvAIError.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZorvAIEventParsing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZorvAIEventStream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZorvAILiveEventStream.cpp
)
list(APPEND ZORV_AI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ZorvAIEndpoint.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZorvAIEndpointStore.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZorvAIEndpointTokenStoring.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZorvAIService.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZorvAIDiscovery.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZorvAIDiscoveryConfig.cpp
)
list(APPEND ZORV_AI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ZorvAIHostFormValidator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZorvAIHostStatus.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZorvAIHostProbe.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZorvAIOpenClawGatewayUILabeling.cpp
)
list(APPEND ZORV_AI_SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZorvAILocalService.cpp)
