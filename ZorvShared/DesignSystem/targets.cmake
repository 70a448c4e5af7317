# zorv_shared_ui: the Qt 6 Widgets of the shared interface toolkit. The tokens and the pure logic
# they draw live in zorv_shared (no Qt); the views add only drawing and input handling.
find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets Svg)
# GSettings, for the desktop's animation switch.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZORV_GIO REQUIRED IMPORTED_TARGET gio-2.0)

file(GLOB ZORV_SHARED_UI_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/Views/*.cpp)
add_library(zorv_shared_ui ${ZORV_SHARED_UI_SOURCES})
target_include_directories(zorv_shared_ui PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(zorv_shared_ui PUBLIC zorv_shared Qt6::Widgets PRIVATE Qt6::Svg zorv_settings PkgConfig::ZORV_GIO)
zorv_precompile(zorv_shared_ui QT)
zorv_batch_sources(zorv_shared_ui)
