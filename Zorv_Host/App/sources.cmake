# Host application shell: the models of the program's entry, hosting switch, update check, crash
# reporting, launch at login and permissions. The program itself (Qt) is declared in targets.cmake.
list(APPEND ZORV_HOST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/CrashReporting.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HostAppModel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HostUpdatePolicyMonitor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LaunchAtLogin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Permissions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnifiedHostController.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZorvBuildInfo.cpp
)
