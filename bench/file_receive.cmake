# Starting an upload whose name thousands of received files already carry, per start.
add_executable(file_receive_bench ${CMAKE_CURRENT_LIST_DIR}/file_receive.cpp)
target_link_libraries(file_receive_bench PRIVATE zorv_host benchmark::benchmark benchmark::benchmark_main zorv_settings)
