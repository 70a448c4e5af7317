# The vault's Qt pieces (the mirror the screens read the vault through, the connection editor) join
# the toolkit's Qt library. Their headers bring in the runtime's Logger, whose member `emit` Qt's
# keyword macros would rewrite: the library and whoever includes its headers do without those macros
# (nothing here uses signals and slots by keyword; Q_EMIT and friends remain).
if(TARGET zorv_shared_ui)
  file(GLOB ZORV_VAULT_VIEWS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/Views/*.cpp)
  target_sources(zorv_shared_ui PRIVATE ${ZORV_VAULT_VIEWS})
  target_compile_definitions(zorv_shared_ui PUBLIC QT_NO_KEYWORDS)
endif()
