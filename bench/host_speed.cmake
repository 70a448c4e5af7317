# Bulk data host -> browser against the browser's own ceiling (not a timed test): downloads, AI
# fetches and listings through the web client and ZorvHost --headless, also behind a delayed path.
# Run it through bench/host_speed.sh.
if(TARGET ZorvHost AND TARGET zorv_devbackend AND TARGET zorv_test_agent)
  add_executable(host_speed ${CMAKE_CURRENT_LIST_DIR}/host_speed.cpp ${CMAKE_CURRENT_LIST_DIR}/UdpDelayPath.cpp
               ${CMAKE_CURRENT_LIST_DIR}/UdpDropCount.cpp)
  target_include_directories(host_speed PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(host_speed PRIVATE zorv_test_devtools zorv_devbackend zorv_platform zorv_test_agent Boost::headers
                        nlohmann_json::nlohmann_json X11 Threads::Threads zorv_settings)
  target_compile_definitions(host_speed PRIVATE ZORV_HOST_PROGRAM="$<TARGET_FILE:ZorvHost>")
  add_dependencies(host_speed ZorvHost)
endif()
