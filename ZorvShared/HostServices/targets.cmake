# The registered-device list widget joins the toolkit's Qt library.
if(TARGET zorv_shared_ui)
  file(GLOB ZORV_HOST_SERVICES_VIEWS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/Views/*.cpp)
  target_sources(zorv_shared_ui PRIVATE ${ZORV_HOST_SERVICES_VIEWS})
endif()
