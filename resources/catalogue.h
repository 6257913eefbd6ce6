// The message catalogue: numbered texts 0..3539, loaded before main from
// "vxsetup_linux.msg", converted for the terminal on first request and cached
// for the life of the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "resources/message_ids.h"

inline constexpr int kMessageCount = 3540;

// Reads a catalogue resource (through catalogue_resource_opener, see
// resources/resource_access.h) into `table` (expected_count entries). On
// success stores the text area, allocated with malloc, in `text_area_out`;
// on failure leaves the table and text_area_out untouched.
[[nodiscard]] bool load_catalogue(const char* resource_name, const char16_t** table, uint32_t expected_count,
                                  char** text_area_out);
// The start-up load: display catalogue (abort on failure) and English
// companion. Run by a static initialiser of the setup program.
void load_startup_catalogue();
// For tests and tools: load the display catalogue from a named resource, and
// its English companion ("<part before the first dot>.en.msg") if there is
// one, without aborting; false (nothing changed) on failure. Clears the text
// cache.
[[nodiscard]] bool load_display_catalogue(const char* resource_name);

// Messages are asked for by name (resources/message_ids.h, made from the
// catalogue's names file); a Msg whose number lies outside the catalogue
// gives the empty text.
//
// Display text in the terminal's encoding. A character the terminal's code
// page lacks is shown as its substitute ("?"), and the mnemonic mark U+2382
// of button labels is left out there: a text is never cut short. Width 0:
// cached, owned by the cache. Width -1 / -2 / N with the screen running: fitted to the screen
// width / width less 6 / N columns; a shortened text is a new string the
// caller owns (free()).
const char* message_text(Msg n, int width = 0);
// message_text with the ownership question settled: always a copy.
std::string fitted_message_text(Msg n, int width);
const char* english_text(Msg n);
size_t message_length(Msg n);
// The raw UTF-16 text of a message in the display table (null if absent).
// A text may start at an odd address; read it with memcpy-safe access.
const char16_t* message_utf16(Msg n);
// The display text of message n as a UTF-16 string (empty if absent).
std::u16string message_string(Msg n);
// The 8-bit text of message n (for the messages stored as bytes); "" if
// nothing is loaded.
const char* message_bytes(Msg n);

int display_width(const char* text, int length);
int fit_characters(const char* text, int max_columns);
bool in_catalogue_text(const void* pointer);

// Text in the terminal's encoding (the terminal converter of the catalogue),
// substituted and without unshowable mnemonic marks as message_text.
std::string terminal_text(const std::u16string& text);

// The screen's column count (-1 when it cannot be asked), set by the screen
// while it runs; null otherwise, and texts are then never fitted. Tests set
// their own.
extern int (*screen_columns_source)();

// For tests: forget the converted texts and the terminal converter, so that
// another locale can be tried in the same process.
#ifdef VX_TEST_HOOKS
void reset_catalogue_for_tests();
#endif
