# Relative dates, date-times and durations are worded by ICU (i18n).
find_package(ICU REQUIRED COMPONENTS uc i18n)
target_link_libraries(zorv_shared PRIVATE ICU::i18n ICU::uc)

# The host list and history widgets join the toolkit's Qt library.
if(TARGET zorv_shared_ui)
  file(GLOB ZORV_HOSTS_VIEWS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/Views/*.cpp)
  target_sources(zorv_shared_ui PRIVATE ${ZORV_HOSTS_VIEWS})
endif()
