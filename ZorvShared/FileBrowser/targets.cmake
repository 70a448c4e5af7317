# The transfer list orders names as file managers do (ICU collation with numeric ordering).
find_package(ICU REQUIRED COMPONENTS uc i18n)
target_link_libraries(zorv_shared PRIVATE ICU::i18n ICU::uc)

# The Files screen's widgets join the toolkit's Qt library.
if(TARGET zorv_shared_ui)
  file(GLOB ZORV_FILE_BROWSER_VIEWS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/Views/*.cpp)
  target_sources(zorv_shared_ui PRIVATE ${ZORV_FILE_BROWSER_VIEWS})
endif()
