// Temporary: the catalogue loader replaces this file. Until then every
// message reads as the empty text.
#include "resources/catalogue.h"

const char* message_text(int, int) { return ""; }
const char* english_text(int) { return ""; }
size_t message_length(int) { return 0; }
