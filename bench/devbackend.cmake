# The dev backend's SQLite store: the cost of one write (a change and its save) with ten thousand
# accounts in the file, and a reader's query on another connection while writes go on.
if(TARGET zorv_devbackend)
  find_package(SQLite3 REQUIRED)
  add_executable(devbackend_store_bench ${CMAKE_CURRENT_LIST_DIR}/devbackend_store.cpp)
  target_link_libraries(devbackend_store_bench PRIVATE zorv_devbackend SQLite::SQLite3 benchmark::benchmark
                        benchmark::benchmark_main zorv_settings)
endif()
