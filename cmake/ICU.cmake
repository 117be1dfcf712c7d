# ICU for the engine, as the target velmora_icu. A program whose property
# VELMORA_STATIC_DEPS is true links ICU's static archives instead of the shared
# libraries: loading those and binding their symbols costs about a millisecond
# at every start, which a command-line tool run once per script feels. Programs
# that load ICU through other libraries (Qt) keep the shared ones.
if(TARGET velmora_icu)
  return()
endif()
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_library(VELMORA_ICU_I18N_ARCHIVE NAMES libicui18n.a)
find_library(VELMORA_ICU_UC_ARCHIVE NAMES libicuuc.a)
find_library(VELMORA_ICU_DATA_ARCHIVE NAMES libicudata.a)
add_library(velmora_icu INTERFACE)
if(VELMORA_ICU_I18N_ARCHIVE AND VELMORA_ICU_UC_ARCHIVE AND VELMORA_ICU_DATA_ARCHIVE)
  set(static "$<BOOL:$<TARGET_PROPERTY:VELMORA_STATIC_DEPS>>")
  target_link_libraries(velmora_icu INTERFACE
    "$<$<NOT:${static}>:ICU::i18n;ICU::uc>"
    "$<${static}:${VELMORA_ICU_I18N_ARCHIVE};${VELMORA_ICU_UC_ARCHIVE};${VELMORA_ICU_DATA_ARCHIVE};${CMAKE_DL_LIBS}>")
else()
  target_link_libraries(velmora_icu INTERFACE ICU::i18n ICU::uc)
endif()
