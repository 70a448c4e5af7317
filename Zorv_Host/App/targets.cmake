# The host program: the Qt application around the shell's models. Its build stamp is written at
# build time (BuildStamp.cmake) into the build folder and compiled into the program only.
find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets)
set(ZORV_HOST_BUILD_STAMP ${CMAKE_CURRENT_BINARY_DIR}/ZorvHostBuildStamp.cpp)
add_custom_target(zorv_host_build_stamp
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DOUTPUT=${ZORV_HOST_BUILD_STAMP}
          -DAPP_VERSION=${ZORV_APP_VERSION} -DAPP_BUILD=${ZORV_APP_BUILD}
          -P ${CMAKE_CURRENT_LIST_DIR}/BuildStamp.cmake
  BYPRODUCTS ${ZORV_HOST_BUILD_STAMP}
  COMMENT "Host build stamp")
add_executable(ZorvHost
  ${CMAKE_CURRENT_LIST_DIR}/Program/main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Program/HostCompositionRoot.cpp
  ${ZORV_HOST_BUILD_STAMP})
add_dependencies(ZorvHost zorv_host_build_stamp)
target_link_libraries(ZorvHost PRIVATE zorv_host Qt6::Widgets zorv_settings)
target_compile_definitions(ZorvHost PRIVATE QT_NO_KEYWORDS)
