// Feeds arbitrary bytes to the catalogue loader (as the display catalogue,
// through the resource opener) and to the catalogue file reader of the tools.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/memory_file.h"
#include "resources/catalogue.h"
#include "resources/catalogue_file.h"
#include "resources/resource_access.h"

namespace {

std::string g_input;

std::unique_ptr<Common::si_file> open_input(const char* name) {
  // Only the display catalogue exists; its English companion does not.
  if (std::string(name) != "fuzz.msg") return nullptr;
  return std::make_unique<Common::MemoryFile>(g_input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  g_input.assign(reinterpret_cast<const char*>(data), size);
  catalogue_resource_opener = &open_input;
  if (load_display_catalogue("fuzz.msg")) {
    // Texts of a loaded catalogue are read whatever their offsets were. By
    // number on purpose: the edges of the tables and the kinds of text, not
    // the program's messages, are what is probed here.
    for (int n : {0, 1, 20, 419, 650, kMessageCount - 1}) {
      const Msg message = static_cast<Msg>(n);
      (void)message_text(message);
      (void)english_text(message);
      (void)message_length(message);
      (void)message_bytes(message);
      (void)display_width(message_text(message), -1);
    }
  }
  if (auto read = read_catalogue_image(g_input); read.value) {
    for (size_t n = 0; n < read.value->size() && n < 64; ++n) (void)format_catalogue_line(n, (*read.value)[n]);
  }
  // Only that the parser copes with the input matters, not its verdict.
  (void)parse_catalogue_source(g_input);
  return 0;
}
