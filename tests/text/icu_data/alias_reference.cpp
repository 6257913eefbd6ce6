// Prints every converter name of the linked ICU's alias table with the
// converter it opens ("-" when it does not open), one "name<TAB>converter"
// line each. Linked with the shared, full ICU, it is the reference the cut
// alias table is held to (icu_data_test.cpp, AliasTable).

#include <unicode/ucnv.h>

#include <cstdio>

int main() {
  UErrorCode status = U_ZERO_ERROR;
  UEnumeration* converters = ucnv_openAllNames(&status);
  if (U_FAILURE(status)) return 1;
  while (const char* converter = uenum_next(converters, nullptr, &status)) {
    UErrorCode count_status = U_ZERO_ERROR;
    uint16_t count = ucnv_countAliases(converter, &count_status);
    for (uint16_t i = 0; i < count; ++i) {
      UErrorCode alias_status = U_ZERO_ERROR;
      const char* alias = ucnv_getAlias(converter, i, &alias_status);
      if (U_FAILURE(alias_status)) return 1;
      UErrorCode open_status = U_ZERO_ERROR;
      UConverter* opened = ucnv_open(alias, &open_status);
      std::printf("%s\t%s\n", alias, U_SUCCESS(open_status) ? ucnv_getName(opened, &open_status) : "-");
      ucnv_close(opened);
    }
  }
  uenum_close(converters);
  return U_SUCCESS(status) ? 0 : 1;
}
