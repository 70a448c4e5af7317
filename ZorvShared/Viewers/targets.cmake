# ZRLE rectangles are inflated with zlib (raw DEFLATE).
find_package(ZLIB REQUIRED)
target_link_libraries(zorv_shared PRIVATE ZLIB::ZLIB)

# The viewer screens join the toolkit's Qt library.
if(TARGET zorv_shared_ui)
  file(GLOB ZORV_VIEWER_VIEWS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/Views/*.cpp)
  target_sources(zorv_shared_ui PRIVATE ${ZORV_VIEWER_VIEWS})
endif()

# The RDP session joins the shared library's value types to the C engine over FreeRDP; a library of
# its own, so that only the programs that connect to RDP servers link FreeRDP.
add_library(zorv_rdp_client STATIC ${CMAKE_CURRENT_LIST_DIR}/RDPSession.cpp)
target_link_libraries(zorv_rdp_client PUBLIC zorv_shared PRIVATE zorv_rdp_engine)
zorv_batch_sources(zorv_rdp_client)
