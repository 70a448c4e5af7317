# Reading and framing a 1 GiB file through the home-folder file service, in MB/s.
add_executable(fs_read_bench ${CMAKE_CURRENT_LIST_DIR}/fs_read.cpp)
target_link_libraries(fs_read_bench PRIVATE zorv_host benchmark::benchmark benchmark::benchmark_main OpenSSL::Crypto zorv_settings)
