// The ELF copier behind the installed uninstaller.
#include "linux_install/model/elf_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t kSectionNoBits = 8;  // SHT_NOBITS: no bytes in the file
constexpr uint32_t kSectionRel = 9, kSectionRela = 4;
constexpr uint64_t kInfoLink = 0x40;  // SHF_INFO_LINK: sh_info is a section index
// Tables larger than this are not from any program we ship.
constexpr uint64_t kMaxTable = 64u << 20;

// Little-endian read of width bytes starting at at: bytes 34 12 with width 2 give 0x1234.
uint64_t get(const std::string& b, size_t at, size_t width) {
  uint64_t v = 0;
  for (size_t i = 0; i < width; ++i) v |= static_cast<uint64_t>(static_cast<unsigned char>(b[at + i])) << (8 * i);
  return v;
}

// Stores the low width bytes of v, least significant first; any higher bytes are dropped.
void put(std::string& b, size_t at, size_t width, uint64_t v) {
  for (size_t i = 0; i < width; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Field places of the two classes.
struct Layout {
  size_t ehsize, phoff, shoff, f_ehsize, f_phentsize, f_phnum, f_shentsize, f_shnum, f_shstrndx, word;
  size_t sh_size_min, sh_flags, sh_offset, sh_size, sh_link, sh_info, sh_addralign;
  size_t ph_size_min, p_offset, p_filesz;
};
// Values follow Layout's member order: in a 64-bit file the section count is the two bytes at 60,
// and sh_offset is 24 bytes into an entry.
constexpr Layout k32 = {52, 28, 32, 40, 42, 44, 46, 48, 50, 4, 40, 8, 16, 20, 24, 28, 32, 32, 4, 16};
constexpr Layout k64 = {64, 32, 40, 52, 54, 56, 58, 60, 62, 8, 64, 8, 24, 32, 40, 44, 48, 56, 8, 32};

// The bounds are tested without computing offset + length, so huge values cannot wrap. A short
// pread is resumed, while an error or end of file gives false.
bool read_at(int fd, std::string& out, uint64_t offset, uint64_t length, uint64_t file_size) {
  if (length > kMaxTable || offset > file_size || length > file_size - offset) return false;
  out.assign(length, '\0');
  size_t done = 0;
  while (done < length) {
    ssize_t n = pread(fd, out.data() + done, length - done, static_cast<off_t>(offset + done));
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Positioned writes that track the end of the furthest byte written, which write_copy_to uses to
// place moved sections and the section table.
class Writer {
 public:
  explicit Writer(int fd) : fd_(fd) {}
  bool write(const char* data, size_t length, uint64_t offset) {
    size_t done = 0;
    while (done < length) {
      ssize_t n = pwrite(fd_, data + done, length - done, static_cast<off_t>(offset + done));
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
      high_water_ = std::max(high_water_, offset + done);
    }
    return true;
  }
  // Source bytes through a 4096-byte buffer.
  bool copy(int from, uint64_t source, uint64_t length, uint64_t destination) {
    char buffer[4096];
    while (length > 0) {
      size_t chunk = static_cast<size_t>(std::min<uint64_t>(length, sizeof buffer));
      ssize_t n = pread(from, buffer, chunk, static_cast<off_t>(source));
      if (n <= 0) return false;
      if (!write(buffer, static_cast<size_t>(n), destination)) return false;
      source += static_cast<uint64_t>(n);
      destination += static_cast<uint64_t>(n);
      length -= static_cast<uint64_t>(n);
    }
    return true;
  }
  uint64_t high_water() const { return high_water_; }

 private:
  int fd_;
  uint64_t high_water_ = 0;
};

// Alignment 0 or 1 means no alignment; 0x1234 aligned to 16 gives 0x1240.
uint64_t round_up(uint64_t value, uint64_t alignment) {
  if (alignment <= 1) return value;
  uint64_t rest = value % alignment;
  return rest ? value + (alignment - rest) : value;
}

}  // namespace

std::unique_ptr<ElfImage> open_elf(const std::string& path) {
  Common::unique_fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return nullptr;
  return open_elf(fd.get());
}

std::unique_ptr<ElfImage> open_elf(int fd) {
  auto image = std::make_unique<ElfImage>();
  // With 3 as the minimum, the duplicate never takes standard input, output or error, and it is
  // closed across exec.
  image->fd.reset(fcntl(fd, F_DUPFD_CLOEXEC, 3));
  if (!image->fd) return nullptr;
  struct stat st;
  if (fstat(image->fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  uint64_t file_size = static_cast<uint64_t>(st.st_size);

  std::string ident;
  // 52 bytes, the 32-bit header size, are enough to test the identification bytes of either class.
  if (!read_at(image->fd.get(), ident, 0, 52, file_size)) return nullptr;
  if (std::memcmp(ident.data(), "\x7f" "ELF", 4) != 0) return nullptr;
  if (ident[4] != 1 && ident[4] != 2) return nullptr;  // EI_CLASS
  if (ident[5] != 1 || ident[6] != 1) return nullptr;  // little-endian, EI_VERSION 1
  image->is64 = ident[4] == 2;
  const Layout& L = image->is64 ? k64 : k32;
  std::string& h = image->header;
  // The header is read twice: the class's fixed size first to learn e_ehsize, then e_ehsize bytes,
  // which may be more and are kept whole so they can be written back.
  if (!read_at(image->fd.get(), h, 0, L.ehsize, file_size)) return nullptr;
  if (get(h, 20, 4) != 1) return nullptr;  // e_version
  uint64_t ehsize = get(h, L.f_ehsize, 2);
  if (ehsize < L.ehsize) return nullptr;
  if (!read_at(image->fd.get(), h, 0, ehsize, file_size)) return nullptr;

  image->phoff = get(h, L.phoff, L.word);
  image->phentsize = static_cast<uint32_t>(get(h, L.f_phentsize, 2));
  image->phnum = static_cast<uint32_t>(get(h, L.f_phnum, 2));
  image->shentsize = static_cast<uint32_t>(get(h, L.f_shentsize, 2));
  uint32_t shnum = static_cast<uint32_t>(get(h, L.f_shnum, 2));
  image->shstrndx = static_cast<uint32_t>(get(h, L.f_shstrndx, 2));
  uint64_t shoff = get(h, L.shoff, L.word);
  // Entries shorter than the fields read from them would be read past.
  if (image->shentsize < L.sh_size_min || shnum == 0 || image->shstrndx >= shnum) return nullptr;
  if (image->phnum != 0 && image->phentsize < L.ph_size_min) return nullptr;

  std::string table;
  // Entry size times count is computed in 64 bits, before read_at checks it against the file.
  if (!read_at(image->fd.get(), table, shoff, static_cast<uint64_t>(image->shentsize) * shnum, file_size))
    return nullptr;
  for (uint32_t i = 0; i < shnum; ++i) {
    ElfSection s;
    // The raw entry is kept whole, so fields this struct does not hold are written back unchanged.
    s.raw = table.substr(static_cast<size_t>(i) * image->shentsize, image->shentsize);
    s.name = static_cast<uint32_t>(get(s.raw, 0, 4));
    s.type = static_cast<uint32_t>(get(s.raw, 4, 4));
    s.offset = get(s.raw, L.sh_offset, L.word);
    s.size = get(s.raw, L.sh_size, L.word);
    s.addralign = get(s.raw, L.sh_addralign, L.word);
    s.link = static_cast<uint32_t>(get(s.raw, L.sh_link, 4));
    // Section bytes are copied later: they must lie inside the file.
    if (s.type != kSectionNoBits && (s.offset > file_size || s.size > file_size - s.offset)) return nullptr;
    image->sections.push_back(std::move(s));
  }
  const ElfSection& strings = image->sections[image->shstrndx];
  if (!read_at(image->fd.get(), image->names, strings.offset, strings.size, file_size)) return nullptr;
  if (!read_at(image->fd.get(), image->program_headers, image->phoff,
               static_cast<uint64_t>(image->phentsize) * image->phnum, file_size))
    return nullptr;
  for (uint32_t i = 0; i < image->phnum; ++i) {
    size_t at = static_cast<size_t>(i) * image->phentsize;
    // Only the offset and file size are kept, to tell which sections must stay where they are.
    image->segments.push_back({get(image->program_headers, at + L.p_offset, L.word),
                               get(image->program_headers, at + L.p_filesz, L.word)});
  }
  return image;
}

// Returns the first section whose name equals name; a name offset outside the table, or a name
// with no zero inside it, is skipped.
ElfSection* find_section(ElfImage& image, const std::string& name) {
  for (ElfSection& s : image.sections) {
    if (s.name >= image.names.size()) continue;
    const char* start = image.names.data() + s.name;
    size_t room = image.names.size() - s.name;
    size_t length = strnlen(start, room);
    if (length == room) continue;  // not terminated inside the table
    if (name.compare(0, std::string::npos, start, length) == 0) return &s;
  }
  return nullptr;
}

void mark_for_removal(ElfSection& section) { section.remove = true; }

bool write_copy(ElfImage& image, const std::string& path) {
  // The mode given to open is reduced by the umask, so the fchmod below is what sets 0755.
  Common::unique_fd out(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755));
  if (!out) return false;
  // The mode is what makes the copy a program: a failure here is a failed copy.
  if (fchmod(out.get(), 0755) != 0) return false;
  bool ok = write_copy_to(image, out.get());
  // Closed by hand: a failing close can mean that written data was lost.
  if (close(out.release()) != 0) ok = false;
  return ok;
}

bool write_copy_to(ElfImage& image, int out_fd) {
  const Layout& L = image.is64 ? k64 : k32;

  // Drop the marked entries. Indices of later sections move down by one, so
  // the links that name them (symbol table -> string table, relocations ->
  // their sections) move with them.
  for (size_t i = 0; i < image.sections.size();) {
    if (!image.sections[i].remove) {
      ++i;
      continue;
    }
    // i stays put after an erase, because the next section has moved into slot i.
    image.sections.erase(image.sections.begin() + static_cast<std::ptrdiff_t>(i));
    // A name table after the removed section moves down too: removing section 3 turns shstrndx 10
    // into 9.
    if (i < image.shstrndx) --image.shstrndx;
    for (ElfSection& s : image.sections) {
      if (s.link > i) put(s.raw, L.sh_link, 4, --s.link);
      uint64_t flags = get(s.raw, L.sh_flags, L.word);
      // sh_info of other sections is left alone; only with this flag does it hold a section index.
      if ((s.type == kSectionRel || s.type == kSectionRela) && (flags & kInfoLink)) {
        uint64_t info = get(s.raw, L.sh_info, 4);
        if (info > i) put(s.raw, L.sh_info, 4, info - 1);
      }
    }
  }

  Writer w(out_fd);
  bool ok = true;
  for (ElfSection& s : image.sections) {
    if (s.type == kSectionNoBits) continue;
    // This is the lowest aligned offset after all bytes written so far: with bytes written up to
    // 0x2005 and alignment 8, a section at 0x3000 could go to 0x2008.
    uint64_t candidate = round_up(w.high_water(), s.addralign);
    bool in_segment = std::any_of(image.segments.begin(), image.segments.end(), [&](const ElfSegment& p) {
      return p.offset <= s.offset && s.offset - p.offset < p.filesz;
    });
    // Sections inside a segment keep their offset, because the program headers, written back
    // unchanged, still map those bytes; a section that would have to move up is also copied in
    // place.
    if (candidate > s.offset || in_segment) {
      if (!w.copy(image.fd.get(), s.offset, s.size, s.offset)) ok = false;
    } else {
      if (!w.copy(image.fd.get(), s.offset, s.size, candidate)) ok = false;
      s.offset = candidate;
      // The raw entry is what gets written, so it takes the new offset too.
      put(s.raw, L.sh_offset, L.word, candidate);
    }
    // The first failed copy ends the run, and the header is then never written.
    if (!ok) return false;
  }
  ok = w.write(image.program_headers.data(), image.program_headers.size(), image.phoff);

  // The section table goes after the highest byte written, aligned to 8.
  uint64_t shoff = round_up(w.high_water(), 8);
  std::string table;
  for (const ElfSection& s : image.sections) table += s.raw;
  // The write is evaluated before && ok, so it is tried even after an earlier failure, which still
  // makes the result false.
  ok = w.write(table.data(), table.size(), shoff) && ok;

  put(image.header, L.shoff, L.word, shoff);
  put(image.header, L.f_shnum, 2, image.sections.size());
  put(image.header, L.f_shstrndx, 2, image.shstrndx);
  // The header goes last, at offset 0, with the new table offset, entry count and name index.
  ok = w.write(image.header.data(), image.header.size(), 0) && ok;
  return ok;
}
