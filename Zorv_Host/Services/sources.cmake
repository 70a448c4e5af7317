# Host services: every .cpp in this folder joins zorv_host, so services are added without editing a shared list.
file(GLOB ZORV_HOST_SERVICES_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
list(APPEND ZORV_HOST_SOURCES ${ZORV_HOST_SERVICES_SOURCES})
