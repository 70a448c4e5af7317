# The signaling channel against the dev backend, over real loopback sockets (plain and TLS), and a
# dead peer made by a proxy that stops forwarding. Its sources live in integration/, which the
# zorv_shared_tests glob leaves out.
if(TARGET zorv_devbackend)
  zorv_add_test(signal_channel_integration_tests
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/integration/SignalChannelIntegrationTests.cpp
    LIBS zorv_devbackend_test_client zorv_devbackend zorv_shared Boost::headers nlohmann_json::nlohmann_json)
endif()
