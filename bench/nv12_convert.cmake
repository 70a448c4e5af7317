# BGRA → NV12 by each kernel, by the converter with its pool, by libswscale (the old point-sampling
# path and a box filter) and beside a memcpy of the frame: needs only the conversion library.
add_executable(nv12_convert_bench ${CMAKE_CURRENT_LIST_DIR}/nv12_convert.cpp)
target_link_libraries(nv12_convert_bench PRIVATE zorv_nv12 PkgConfig::ZORV_FFMPEG benchmark::benchmark benchmark::benchmark_main zorv_settings)
