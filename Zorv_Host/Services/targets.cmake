# Host services: snapshot JPEGs (libturbojpeg), the notification database (SQLite) and its archived
# property lists (libplist).
find_package(SQLite3 REQUIRED)
pkg_check_modules(ZORV_SERVICES_DEPS REQUIRED IMPORTED_TARGET libturbojpeg libplist-2.0)
target_link_libraries(zorv_host PRIVATE SQLite::SQLite3 PkgConfig::ZORV_SERVICES_DEPS)
