// The payload's ZIP reader on arbitrary bytes: open the archive, walk the
// directory, look names up and read every member to its end.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/memory_file.h"
#include "payload/zip_file.h"

namespace {
// Enough to run through inflate, CRC and end checks without letting a
// decompression bomb turn one input into minutes.
constexpr uint32_t kMaxOutputPerMember = 1 << 20;

void drain(Common::si_file& stream) {
  char buffer[4096];
  uint32_t total = 0;
  for (;;) {
    uint32_t got = 0;
    stream.read(buffer, sizeof buffer, got);
    if (got == 0 || stream.in_error()) return;
    total += got;
    if (total > kMaxOutputPerMember) return;
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Common::MemoryFile file(std::string(reinterpret_cast<const char*>(data), size));
  Common::zip_file archive(file);
  (void)archive.archive_offset();
  int entries = 0;
  for (auto it = archive.begin(); it && !it->in_error() && entries < 70000; it->next(), ++entries) {
    (void)it->size();
    (void)it->stored_size();
    auto id = it->identifier();
    if (auto again = archive.iterator_for(id.get())) (void)again->name();
    if (auto stream = archive.open_file_at(*it)) drain(*stream);
    if (auto stream = archive.open_file_by_id(id.get())) (void)stream->size();
  }
  for (const char16_t* name : {u"install.xml", u"A\\B", u"", u"license.txt"}) {
    if (auto stream = archive.open_file(name)) drain(*stream);
  }
  std::u16string path = u"x/y";
  if (auto parent = archive.open_parent(path)) (void)parent->begin();
  return 0;
}
