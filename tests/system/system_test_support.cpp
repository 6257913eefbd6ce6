/*
 * Gives system tests a catalogue loader that loads nothing.
 */
#include "tests/system/system_test_support.h"

namespace system_test {

void load_catalogue_for_tests() {}

}  // namespace system_test
