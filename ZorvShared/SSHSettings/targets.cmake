# The SSH settings page's Qt sections join the toolkit's Qt library, next to the vault mirror they
# read the vault through.
if(TARGET zorv_shared_ui)
  file(GLOB ZORV_SSH_SETTINGS_VIEWS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/Views/*.cpp)
  target_sources(zorv_shared_ui PRIVATE ${ZORV_SSH_SETTINGS_VIEWS})
endif()
