// Copying an ELF executable without some of its sections: the installed
// uninstaller is the setup program without the section that holds the
// payload. Little-endian ELF files of both classes are handled (the program
// is built for 32-bit x86 and for x86-64).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/handles.h"

struct ElfSection {
  uint32_t name = 0;  // offset in the section-name string table
  uint32_t type = 0;
  uint64_t offset = 0;
  uint64_t size = 0;
  uint64_t addralign = 0;
  uint32_t link = 0;
  bool remove = false;    // marked by mark_for_removal
  std::string raw;        // the entry as read (sh_entsize bytes)
};

struct ElfSegment {
  uint64_t offset = 0;
  uint64_t filesz = 0;
};

// An open ELF file with its header, section headers, section names and
// program headers, all checked against the file's size.
struct ElfImage {
  Common::unique_fd fd;
  bool is64 = false;
  std::string header;  // e_ehsize bytes
  uint64_t phoff = 0;
  uint32_t phentsize = 0, phnum = 0, shentsize = 0, shstrndx = 0;
  std::vector<ElfSection> sections;
  std::string names;  // the section-name string table
  std::string program_headers;
  std::vector<ElfSegment> segments;
};

// Null when the file cannot be read or is not a little-endian ELF file with
// sections whose tables lie inside the file.
[[nodiscard]] std::unique_ptr<ElfImage> open_elf(const std::string& path);
// The same for an open descriptor (the image keeps a duplicate of its own;
// every read names its offset, so the caller's descriptor is left as it was).
[[nodiscard]] std::unique_ptr<ElfImage> open_elf(int fd);
ElfSection* find_section(ElfImage& image, const std::string& name);
void mark_for_removal(ElfSection& section);
// Writes the copy (mode 0755) with the marked sections left out and the
// non-loaded sections after them moved down; false when anything was not
// written completely.
[[nodiscard]] bool write_copy(ElfImage& image, const std::string& path);
// The same into an empty file open for writing (whose mode and closing are
// the caller's).
[[nodiscard]] bool write_copy_to(ElfImage& image, int out_fd);
