// The message catalogue: numbered texts 0..3539, loaded before main from
// "vxsetup_linux.msg", converted for the terminal on first request and cached
// for the life of the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr int kMessageCount = 3540;

// Reads a catalogue resource into `table` (expected_count entries).
bool load_catalogue(const char* resource_name, const char16_t** table, uint32_t expected_count,
                    char** text_area_out);
// The start-up load: display catalogue (abort on failure) and English
// companion. Run by a static initialiser of the setup program.
void load_startup_catalogue();
// For tests and tools: load the display catalogue from a named resource
// without aborting; false on failure.
bool load_display_catalogue(const char* resource_name);

// Display text in the terminal's encoding. Width 0: cached, owned by the
// cache. Width -1 / -2 / N with the screen running: fitted to the screen
// width / width less 6 / N columns; a shortened text is a new string the
// caller owns (free()).
const char* message_text(int n, int width = 0);
const char* english_text(int n);
size_t message_length(int n);
// The raw UTF-16 text of a message in the display table (null if absent).
const char16_t* message_utf16(int n);
// The 8-bit text of message n (for the messages stored as bytes).
const char* message_bytes(int n);

int display_width(const char* text, int length);
int fit_characters(const char* text, int max_columns);
bool in_catalogue_text(const void* pointer);

// Text in the terminal's encoding (the terminal converter of the catalogue).
std::string terminal_text(const std::u16string& text);
