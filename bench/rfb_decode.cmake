# VNC decoding of 1080p screen content beside libvncclient's, the full-frame apply and the login's
# modular exponentiation beside OpenSSL. Encoders for the frames come from tests/support/rfb.
find_package(ZLIB REQUIRED)
pkg_check_modules(LIBVNCCLIENT REQUIRED IMPORTED_TARGET libvncclient)
add_executable(rfb_decode_bench ${CMAKE_CURRENT_LIST_DIR}/rfb_decode.cpp)
target_include_directories(rfb_decode_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
target_link_libraries(rfb_decode_bench PRIVATE zorv_shared benchmark::benchmark benchmark::benchmark_main
                      OpenSSL::Crypto ZLIB::ZLIB PkgConfig::LIBVNCCLIENT zorv_settings)
