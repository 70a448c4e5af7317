# ZRLE rectangles are inflated with zlib (raw DEFLATE).
find_package(ZLIB REQUIRED)
target_link_libraries(zorv_shared PRIVATE ZLIB::ZLIB)
