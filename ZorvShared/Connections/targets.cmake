# Connection names sort with the collator of the user's locale (ICU i18n); keys lower-case with
# ICU's case mapping (ICU uc, linked for the whole library already).
find_package(ICU REQUIRED COMPONENTS uc i18n)
target_link_libraries(zorv_shared PRIVATE ICU::uc ICU::i18n)
