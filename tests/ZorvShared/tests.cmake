# Some shared-library tests talk to the dev backend, started in-process on a loopback port.
target_link_libraries(zorv_shared_tests PRIVATE zorv_devbackend)
