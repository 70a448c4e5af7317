// Asio's OpenSSL layer, compiled once (see cmake/ZorvBoostNet.cmake).
#include <boost/asio/ssl/impl/src.hpp>
