# The benchmarks' own helpers, tested where they live: CPU use read from /proc while the processes
# counted come and go.
zorv_add_test(zorv_bench_support_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/ProcessCpuTests.cpp)
