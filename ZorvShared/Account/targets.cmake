# Request signing upper-cases the method with full Unicode case mapping.
find_package(ICU REQUIRED COMPONENTS uc)
target_link_libraries(zorv_shared PRIVATE ICU::uc)
