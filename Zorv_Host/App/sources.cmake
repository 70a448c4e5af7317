# Host application shell: the models of the program's entry, hosting switch, update check, crash
# reporting, launch at login and permissions, and what the tray menu and settings pages show.
# The program and the shell's widgets (Qt) are declared in targets.cmake.
list(APPEND ZORV_HOST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/CrashReporting.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HostAppModel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HostMenuModel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HostShellBridge.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HostShellQueriesDesktop.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HostUpdatePolicyMonitor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LaunchAtLogin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LoginWindowAccessProbe.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Permissions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnifiedHostController.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZorvBuildInfo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZorvHostSettingsPages.cpp
)
