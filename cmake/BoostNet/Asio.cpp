// Asio's non-template code, compiled once (see cmake/ZorvBoostNet.cmake).
#include <boost/asio/impl/src.hpp>
