// Beast's non-template code, compiled once (see cmake/ZorvBoostNet.cmake).
#include <boost/beast/src.hpp>
