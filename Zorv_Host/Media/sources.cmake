list(APPEND ZORV_HOST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/AudioForwarder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CursorBroadcaster.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DisplayEnumerator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HostDisplayCoordinates.cpp
  ${CMAKE_CURRENT_LIST_DIR}/InputInjector.cpp
)
