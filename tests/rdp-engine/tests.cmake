# The RDP engine (C layer over FreeRDP): unit tests of its handlers with FreeRDP's own structures,
# loopback peers for the failure paths, and a real RDP server (freerdp-shadow-cli sharing a private
# Xvfb) for the main road. The peer tests skip themselves, and say why, when the server is missing.
find_package(X11 REQUIRED)
file(GLOB ZORV_RDP_ENGINE_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
zorv_add_test(zorv_rdp_engine_tests
  SOURCES ${ZORV_RDP_ENGINE_TESTS}
  LIBS zorv_rdp_engine zorv_platform zorv_test_support OpenSSL::Crypto X11::X11)
# Alone: its real-server suite streams a live desktop in real time.
set_tests_properties(zorv_rdp_engine_tests PROPERTIES RUN_SERIAL TRUE)
