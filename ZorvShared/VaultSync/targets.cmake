# The local CloudKit stand-in keeps each user's private database in one SQLite file.
find_package(SQLite3 REQUIRED)
target_link_libraries(zorv_shared PRIVATE SQLite::SQLite3)
