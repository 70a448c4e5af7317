# The local CloudKit stand-in keeps each user's private database in one SQLite file.
find_package(SQLite3 REQUIRED)
target_link_libraries(zorv_shared PRIVATE SQLite::SQLite3)
# The sync settings screen's Qt widgets join the toolkit's Qt library, next to the SSH settings pieces
# whose section frame they share.
if(TARGET zorv_shared_ui)
  file(GLOB ZORV_VAULT_SYNC_VIEWS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/Views/*.cpp)
  target_sources(zorv_shared_ui PRIVATE ${ZORV_VAULT_SYNC_VIEWS})
endif()
