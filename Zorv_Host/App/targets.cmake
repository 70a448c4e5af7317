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
# zorv_host_ui: the shell's widgets (tray menu, settings window and pages, e-mail sign-in sheet)
# over the Qt-free models of zorv_host; the program, the widget tests and the gallery link it.
file(GLOB ZORV_HOST_UI_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/Views/*.cpp)
add_library(zorv_host_ui ${ZORV_HOST_UI_SOURCES})
target_link_libraries(zorv_host_ui PUBLIC zorv_host zorv_shared_ui Qt6::Widgets)
target_compile_definitions(zorv_host_ui PRIVATE QT_NO_KEYWORDS)
zorv_precompile(zorv_host_ui QT)
zorv_batch_sources(zorv_host_ui)

# zorv_host_program: the program's composition root (what each host runtime is made with), the
# headless form's command line and the start and stop both forms share, shared by the program and by
# the tests of both.
add_library(zorv_host_program STATIC
  ${CMAKE_CURRENT_LIST_DIR}/Program/HeadlessHostArguments.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Program/HostCompositionRoot.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Program/HostProgramSupport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Program/HostSessionWiring.cpp)
target_link_libraries(zorv_host_program PUBLIC zorv_host)

add_executable(ZorvHost
  ${CMAKE_CURRENT_LIST_DIR}/Program/main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Program/HostShellViews.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Program/HeadlessHost.cpp
  ${ZORV_HOST_BUILD_STAMP})
add_dependencies(ZorvHost zorv_host_build_stamp)
target_link_libraries(ZorvHost PRIVATE zorv_host_program zorv_host zorv_host_ui Qt6::Widgets zorv_settings)
target_compile_definitions(ZorvHost PRIVATE QT_NO_KEYWORDS)
zorv_batch_sources(ZorvHost)
# Not slimmed: a crash names the host's functions from its symbol table (some 70 MB of the
# sanitizer build's program, 8 MB of a release one).
