# Widget tests of the interface toolkit: a separate executable, because they need Qt and a platform
# plugin; the offscreen platform needs no display.
find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets Test)
file(GLOB ZORV_SHARED_UI_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
# GSettings keeps its values in the program's memory (PrivateDesktopSettings.hpp): the animation
# switch starts at the schema's default and a test may flip it without touching the desktop's
# settings; the script test checks that on a settings file of its own.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZORV_UI_TEST_GIO REQUIRED IMPORTED_TARGET gio-2.0)
zorv_add_test(zorv_shared_ui_tests SOURCES ${ZORV_SHARED_UI_TESTS}
              LIBS zorv_shared_ui Qt6::Test zorv_test_support PkgConfig::ZORV_UI_TEST_GIO
              ENV QT_QPA_PLATFORM=offscreen
                  "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/support/qt.supp")
add_test(NAME zorv_shared_ui_desktop_settings_untouched
         COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/desktop_settings_untouched.sh $<TARGET_FILE:zorv_shared_ui_tests>)
set_tests_properties(zorv_shared_ui_desktop_settings_untouched PROPERTIES
                     ENVIRONMENT "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/support/qt.supp"
                     SKIP_RETURN_CODE 77)
# The script's own verdicts, on stand-in programs: a check that ran nothing never passes.
add_test(NAME zorv_shared_ui_desktop_settings_check_cases
         COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/desktop_settings_check_cases.sh
                 ${CMAKE_CURRENT_LIST_DIR}/desktop_settings_untouched.sh)
