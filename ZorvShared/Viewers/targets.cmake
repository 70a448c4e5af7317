# ZRLE rectangles are inflated with zlib (raw DEFLATE).
find_package(ZLIB REQUIRED)
target_link_libraries(zorv_shared PRIVATE ZLIB::ZLIB)

# The viewer screens join the toolkit's Qt library.
if(TARGET zorv_shared_ui)
  file(GLOB ZORV_VIEWER_VIEWS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/Views/*.cpp)
  target_sources(zorv_shared_ui PRIVATE ${ZORV_VIEWER_VIEWS})
endif()
