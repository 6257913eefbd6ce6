// XmlArena: blocks, and the huge-page blocks of large documents.
#include "common/xml_arena.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define VX_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VX_ADDRESS_SANITIZER 1
#endif
#endif

#ifdef VX_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
// Kept blocks are out of bounds until taken again, so that the sanitizer
// build still catches the use of an element whose document is gone.
#define VX_KEPT_OUT(block, size) ASAN_POISON_MEMORY_REGION(block, size)
#define VX_KEPT_IN(block, size) ASAN_UNPOISON_MEMORY_REGION(block, size)
#else
#define VX_KEPT_OUT(block, size) ((void)(block), (void)(size))
#define VX_KEPT_IN(block, size) ((void)(block), (void)(size))
#endif

namespace Common {

struct XmlArena::Block {
  Block* next;
  size_t mapped;  // length of its own mapping, or 0 for a malloc block
};

namespace {

// Blocks double from 16 KiB up to 4 MiB: small documents (most of what the
// program reads) take one small block, large ones few blocks.
constexpr size_t kFirstBlock = 16 * 1024;
constexpr size_t kLargestBlock = 4 * 1024 * 1024;

// Blocks from this size on get a mapping of their own, aligned to a huge
// page, with the advice to back it with huge pages: the tree of a document
// of tens of megabytes then costs a few dozen page faults instead of one
// per 4 KiB, which was most of the time of reading a large binary document.
constexpr size_t kHugePage = 2 * 1024 * 1024;

void* map_huge(size_t size) {
  if (size > SIZE_MAX - kHugePage) return nullptr;
  size_t length = size + kHugePage;
  void* raw = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
  if (aligned > start) munmap(raw, aligned - start);
  uintptr_t end = start + length, used = aligned + size;
  if (end > used) munmap(reinterpret_cast<void*>(used), end - used);
  // Advice only: without huge pages the block serves like any other.
  madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

// Mapped blocks of the standard sizes outlive their documents, up to a
// bound, so that the next large read finds its memory already backed
// instead of having the kernel clear it again. Never destroyed: an arena
// may go after static destruction has begun.
class KeptBlocks {
 public:
  static KeptBlocks& instance() {
    static KeptBlocks* kept = new KeptBlocks();
    return *kept;
  }

  void* take(size_t size) {
    std::lock_guard lock(mutex_);
    for (auto it = blocks_.begin(); it != blocks_.end(); ++it) {
      if (it->second == size) {
        void* block = it->first;
        bytes_ -= size;
        blocks_.erase(it);
        VX_KEPT_IN(block, size);
        return block;
      }
    }
    return nullptr;
  }

  void give_back(void* block, size_t size) {
    if (size == kHugePage || size == kLargestBlock) {
      std::lock_guard lock(mutex_);
      if (bytes_ + size <= XmlArena::kKeptBlockBytes) {
        VX_KEPT_OUT(block, size);
        blocks_.emplace_back(block, size);
        bytes_ += size;
        return;
      }
    }
    munmap(block, size);
  }

  size_t bytes() {
    std::lock_guard lock(mutex_);
    return bytes_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<void*, size_t>> blocks_;
  size_t bytes_ = 0;
};

}  // namespace

XmlArena* XmlArena::create() { return new XmlArena(); }

XmlArena::~XmlArena() {
  while (blocks_) {
    Block* next = blocks_->next;
    if (blocks_->mapped) {
      KeptBlocks::instance().give_back(blocks_, blocks_->mapped);
    } else {
      std::free(blocks_);
    }
    blocks_ = next;
  }
}

void XmlArena::release() {
  if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

size_t XmlArena::kept_block_bytes() { return KeptBlocks::instance().bytes(); }

void* XmlArena::allocate_slow(size_t bytes, size_t align) {
  size_t size = std::clamp(next_block_, kFirstBlock, kLargestBlock);
  next_block_ = std::min(size * 2, kLargestBlock);
  size_t needed = sizeof(Block) + bytes + align;
  if (needed < bytes) throw std::bad_alloc();
  if (bytes > kLargestBlock || needed > size) size = needed;
  size_t mapped = 0;
  Block* block;
  if (size >= kHugePage) {
    mapped = (size + kHugePage - 1) & ~(kHugePage - 1);
    if (mapped < size) throw std::bad_alloc();
    size = mapped;
    block = static_cast<Block*>(KeptBlocks::instance().take(size));
    if (!block) block = static_cast<Block*>(map_huge(size));
  } else {
    block = static_cast<Block*>(std::malloc(size));
  }
  if (!block) throw std::bad_alloc();
  block->next = blocks_;
  block->mapped = mapped;
  blocks_ = block;
  cursor_ = reinterpret_cast<char*>(block) + sizeof(Block);
  limit_ = reinterpret_cast<char*>(block) + size;
  return allocate(bytes, align);
}

const std::string& XmlArena::add_name(std::string_view text, size_t slot) {
  const std::string& added = names_.emplace_back(text);
  recent_names_[slot] = &added;
  return added;
}

}  // namespace Common
