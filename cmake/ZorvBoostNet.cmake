# Asio, Beast and Asio's OpenSSL layer are header-only by default: every file that includes them
# compiles their non-template code (the reactor, the scheduler, socket operations, the HTTP parser,
# the WebSocket handshake, the deflate stream, ...) again, and under the sanitizers that is most of
# the cost of a small file that only needs an io_context. zorv_settings defines the separate-
# compilation switches for every file of the project; that code then compiles once, in a library
# made by zorv_add_boost_net_library. The switches must be the same in every file linked into one
# program, which is why they live in zorv_settings and nowhere else.
#
# zorv_add_boost_net_library(<name>): a static library holding that code. Each part is an object of
# its own, so a program that uses no TLS or no Beast links none of it.
function(zorv_add_boost_net_library name)
  add_library(${name} STATIC
    ${PROJECT_SOURCE_DIR}/cmake/BoostNet/Asio.cpp
    ${PROJECT_SOURCE_DIR}/cmake/BoostNet/AsioSsl.cpp
    ${PROJECT_SOURCE_DIR}/cmake/BoostNet/Beast.cpp)
  target_link_libraries(${name}
    PUBLIC Boost::headers OpenSSL::SSL OpenSSL::Crypto Threads::Threads
    PRIVATE zorv_settings)
endfunction()
