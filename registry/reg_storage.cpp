#include "registry/reg_storage.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <unordered_map>
#include <mutex>
#include <vector>

#include "common/handles.h"
#include "common/memory_file.h"
#include "common/trusted_path.h"
#include "common/ustring.h"
#include "common/xml_element.h"
#include "base/setup_log.h"
#include "base/product_names.h"
#include "registry/reg_file.h"
#include "registry/reg_key.h"
#include "registry/reg_value_text.h"

namespace Common::Registry {

ItemProps::~ItemProps() = default;
ItemIterator::~ItemIterator() = default;
Item::~Item() = default;
ItemFab::~ItemFab() = default;

std::unique_ptr<ItemIterator> Item::find(EntryKind kind, const std::u16string& name) {
  NameMatcher matcher(name);
  for (auto it = begin(); it->valid(); it->next())
    if (it->kind() == kind && matcher.matches(it->name())) return it;
  return nullptr;
}

namespace {

const char kFileSuffix[] = ".config";
const char kCurrentUserPrefix[] = ".hkcu_";

// First write-back failure not yet collected by take_registry_write_error.
std::mutex write_error_mutex;
Error pending_write_error;

void note_write_error(const std::string& path, const Error& error) {
  log_error("Cannot write the registry file %s: %s", path.c_str(), error.description().c_str());
  std::lock_guard<std::mutex> guard(write_error_mutex);
  if (!pending_write_error.failed()) pending_write_error = error;
}

std::atomic<DamagedFiles> damaged_file_policy{DamagedFiles::refuse};
std::mutex notices_mutex;
std::vector<DamagedFileNotice> damaged_notices;

// Returns the notice's index, so that a later replacement can add where the
// old contents went.
size_t note_damaged_file(const std::string& path, int line, int column) {
  std::lock_guard<std::mutex> guard(notices_mutex);
  damaged_notices.push_back({path, line, column, {}});
  return damaged_notices.size() - 1;
}

void note_damaged_file_kept(const std::string& path, const std::string& kept_as) {
  std::lock_guard<std::mutex> guard(notices_mutex);
  // The latest notice of this file that has no copy yet: the one its load
  // made, unless the caller took the notices meanwhile.
  for (auto it = damaged_notices.rbegin(); it != damaged_notices.rend(); ++it) {
    if (it->path == path && it->kept_as.empty()) {
      it->kept_as = kept_as;
      return;
    }
  }
  damaged_notices.push_back({path, 0, 0, kept_as});
}

std::string damaged_position_text(const std::string& path, int line, int column) {
  if (line == 0) return path + ": the binary form holds names or texts that a registry file cannot keep";
  return path + ": error in line " + std::to_string(line) + ", column " + std::to_string(column);
}

// ---------------------------------------------------------------------------
// Files

// One registry file on disk: where it is, and the lock held on it.
class FileAccessor {
 public:
  virtual ~FileAccessor() = default;
  virtual const std::string& path() const = 0;
  virtual Error lock() = 0;
  virtual void unlock() = 0;
  virtual Error read(std::string& bytes) = 0;
  virtual Error write(const std::string& bytes, const std::string* keep_old_as) = 0;
};

// The mode a new registry file of a directory gets: 0644, less what the
// directory's other registry files (the names that are keys) keep from
// others. Where the administrator made them 0600, a new one is 0600 too.
unsigned new_file_mode(const std::string& directory, const std::string& prefix, const std::string& suffix,
                       const std::string& file_name) {
  unsigned mode = 0644;
  unique_dir dir{opendir(directory.c_str())};
  if (!dir) return mode;
  while (struct dirent* d = readdir(dir.get())) {
    std::string name = d->d_name;
    if (name == file_name || name.size() < prefix.size() + suffix.size()) continue;
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
    struct stat st;
    if (fstatat(dirfd(dir.get()), d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      mode &= st.st_mode & 0777;
  }
  return mode;
}

class SimpleFileAccessor final : public FileAccessor {
 public:
  SimpleFileAccessor(std::string directory, std::string prefix, std::string suffix, std::string file_name)
      : directory_(std::move(directory)),
        prefix_(std::move(prefix)),
        suffix_(std::move(suffix)),
        file_name_(std::move(file_name)),
        path_(directory_ + "/" + file_name_) {}
  const std::string& path() const override { return path_; }
  Error lock() override {
    Error error = FileLock::acquire(path_, lock_);
    // Under the lock no other process writes this file: a temporary file
    // of it now is one a killed writer left.
    if (!error.failed() && lock_->held()) remove_stale_temporaries(path_);
    return error;
  }
  void unlock() override { lock_.reset(); }
  Error read(std::string& bytes) override { return read_file_bytes(path_, bytes); }
  Error write(const std::string& bytes, const std::string* keep_old_as) override {
    return write_file_atomically(path_, bytes, keep_old_as, new_file_mode(directory_, prefix_, suffix_, file_name_));
  }

 private:
  std::string directory_, prefix_, suffix_, file_name_;
  std::string path_;
  std::unique_ptr<FileLock> lock_;
};

// Collects what the XML writer produces, so that the file is replaced in one
// piece.
class StringOutput final : public o_file {
 public:
  void write(const void* buffer, uint32_t n, uint32_t& count) override {
    count = 0;
    if (in_error()) return;
    bytes.append(static_cast<const char*>(buffer), n);
    count = n;
  }
  std::string bytes;
};

bool reads_back(const std::string& bytes) {
  MemoryFile in(bytes);
  XmlReadResult again = read_xml_document(in);
  return again.ok && again.root;
}

// Files are written back as text. A file in the binary form can hold what the
// text form cannot carry (an element name that is empty or no name at all, a
// lone surrogate): written as text it would not load again, and every value
// in it would be lost at the next start. Such a file is damaged for the
// store, and that is found out on loading, while the original can still be
// kept aside. Text files need no check: what the reader builds, it reads back.
bool survives_text_form(const XmlElement& root) {
  StringOutput out;
  return write_xml_document(&root, out, XML_INDENT | XML_BOM) && !out.in_error() && reads_back(out.bytes);
}

// A loaded file: its document and what must happen to it when the last item
// on it goes away. Elements taken out of the document stay here until then,
// because items of deleted entries may still point at them.
struct FileDocument {
  std::unique_ptr<FileAccessor> accessor;
  std::unique_ptr<XmlElement> root;
  std::vector<std::unique_ptr<XmlElement>> removed;
  std::atomic<bool> changed{false};
  std::atomic<bool> deleted{false};
  // The file on disk could not be read as a document; it is kept under
  // another name before it is ever replaced.
  bool damaged = false;

  // Per element: "k"/"v" + upper-case name -> position of the first child
  // of that kind and name. Lookups walk all entries otherwise, and filling a
  // key with many values would take quadratic time. Built on first use,
  // extended by appends, dropped when a child goes.
  using ElementIndex = std::unordered_map<std::u16string, size_t>;
  std::mutex index_mutex;
  std::map<const XmlElement*, ElementIndex> indexes;

  static std::u16string index_key(const XmlElement& child) {
    return (child.name_is("value") ? u"v" : u"k") + registry_upper(child.attribute("name"));
  }

  bool find_child(const XmlElement* element, const std::u16string& key, size_t& position) {
    std::lock_guard<std::mutex> guard(index_mutex);
    auto found = indexes.find(element);
    if (found == indexes.end()) {
      found = indexes.emplace(element, ElementIndex()).first;
      for (size_t i = 0; i < element->child_count(); ++i) found->second.emplace(index_key(*element->child(i)), i);
    }
    auto at = found->second.find(key);
    if (at == found->second.end()) return false;
    position = at->second;
    return position < element->child_count();
  }
  void appended(const XmlElement* element) {
    std::lock_guard<std::mutex> guard(index_mutex);
    auto found = indexes.find(element);
    if (found != indexes.end())
      found->second.emplace(index_key(*element->child(element->child_count() - 1)), element->child_count() - 1);
  }
  void children_changed(const XmlElement* element) {
    std::lock_guard<std::mutex> guard(index_mutex);
    indexes.erase(element);
  }

  ~FileDocument() {
    if (!accessor) return;
    try {
      write_back();
    } catch (...) {
      note_write_error(accessor->path(), Error(FE_NO_MEMORY));
    }
    accessor->unlock();
  }

  void write_back() {
    if (!changed || deleted) return;
    StringOutput out;
    // A failure stays in the stream's error state, looked at next.
    (void)write_xml_document(root.get(), out, XML_INDENT | XML_BOM);
    if (out.in_error()) return note_write_error(accessor->path(), out.error());
    // Names and data also come from callers, and some texts (U+FFFF, a lone
    // surrogate) have no written form the reader takes back. Replacing the
    // file with one that does not load would lose every value in it at the
    // next start; the old file stays instead, and the changes are reported
    // as not written.
    if (!reads_back(out.bytes)) return note_write_error(accessor->path(), Error(FE_INVALID_ARGUMENT));
    std::string keep;
    if (damaged) keep = damaged_name();
    Error error = accessor->write(out.bytes, damaged ? &keep : nullptr);
    if (error.failed()) return note_write_error(accessor->path(), error);
    if (damaged) {
      log_warning("The damaged registry file %s was kept as %s", accessor->path().c_str(), keep.c_str());
      note_damaged_file_kept(accessor->path(), keep);
    }
  }

  std::string damaged_name() const {
    char stamp[32];
    time_t now = time(nullptr);
    struct tm tm_now;
    localtime_r(&now, &tm_now);
    strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm_now);
    std::string base = accessor->path() + ".damaged-" + stamp;
    std::string name = base;
    struct stat st;
    for (int n = 1; lstat(name.c_str(), &st) == 0; ++n) name = base + "-" + std::to_string(n);
    return name;
  }
};

// ---------------------------------------------------------------------------
// Elements

class TagItem : public Item, public ItemProps {
 public:
  TagItem(std::shared_ptr<FileDocument> doc, XmlElement* element) : doc_(std::move(doc)), element_(element) {}

  std::unique_ptr<ItemIterator> begin() override;
  std::unique_ptr<ItemIterator> find(EntryKind kind, const std::u16string& name) override;
  ItemProps* properties() override { return this; }
  std::shared_ptr<Item> create_child(EntryKind kind, const std::u16string& name, Error& error) override {
    error = Error();
    auto child = XmlElement::create(kind == EntryKind::key ? "key" : "value");
    child->set_attribute("name", name);
    XmlElement* raw = child.get();
    element_->append_child(std::move(child));
    doc_->appended(element_);
    doc_->changed = true;
    return std::make_shared<TagItem>(doc_, raw);
  }

  bool has_attribute(const std::string& name) const override { return element_->has_attribute(name); }
  std::u16string attribute(const std::string& name) const override { return element_->attribute(name); }
  void set_attribute(const std::string& name, const std::u16string& value) override {
    element_->set_attribute(name, value);
    if (name == "name" && element_->parent()) doc_->children_changed(element_->parent());
    doc_->changed = true;
  }
  std::u16string text() const override { return std::u16string(element_->text()); }
  void set_text(const std::u16string& text) override {
    element_->set_text(text);
    doc_->changed = true;
  }

 protected:
  std::shared_ptr<FileDocument> doc_;
  XmlElement* element_;
};

class TagIterator final : public ItemIterator {
 public:
  TagIterator(std::shared_ptr<FileDocument> doc, XmlElement* element, size_t index = 0)
      : doc_(std::move(doc)), element_(element), index_(index) {}
  void next() override {
    if (valid()) ++index_;
  }
  bool valid() const override { return index_ < element_->child_count(); }
  std::u16string name() const override { return valid() ? current()->attribute("name") : std::u16string(); }
  EntryKind kind() const override {
    return valid() && current()->name_is("value") ? EntryKind::value : EntryKind::key;
  }
  std::shared_ptr<Item> open(Error& error) override {
    if (!valid()) {
      error = Error(RE_ENTRY_DELETED);
      return nullptr;
    }
    error = Error();
    return std::make_shared<TagItem>(doc_, current());
  }
  Error remove() override {
    if (!valid()) return Error(RE_CANNOT_REMOVE_ELEMENT);
    auto detached = element_->remove_child(current());
    if (!detached) return Error(RE_CANNOT_REMOVE_ELEMENT);
    doc_->removed.push_back(std::move(detached));
    doc_->children_changed(element_);
    doc_->changed = true;
    return Error();
  }

 private:
  XmlElement* current() const { return element_->child(index_); }
  std::shared_ptr<FileDocument> doc_;
  XmlElement* element_;
  size_t index_;
};

std::unique_ptr<ItemIterator> TagItem::begin() { return std::make_unique<TagIterator>(doc_, element_); }

std::unique_ptr<ItemIterator> TagItem::find(EntryKind kind, const std::u16string& name) {
  size_t position;
  if (!doc_->find_child(element_, (kind == EntryKind::value ? u"v" : u"k") + registry_upper(name), position))
    return nullptr;
  return std::make_unique<TagIterator>(doc_, element_, position);
}

// The key a file stands for: its entries are those of the root element.
class FileItem final : public TagItem {
 public:
  explicit FileItem(std::shared_ptr<FileDocument> doc) : TagItem(doc, doc->root.get()) {}
  void mark_deleted() override { doc_->deleted = true; }
  const std::shared_ptr<FileDocument>& document() const { return doc_; }

  // Locks and reads the file of key `name`; a file that does not exist yet
  // starts as an empty document that is written when the item goes away.
  static std::shared_ptr<FileDocument> load(std::unique_ptr<FileAccessor> accessor, const std::u16string& name,
                                            Error& error) {
    auto doc = std::make_shared<FileDocument>();
    doc->accessor = std::move(accessor);
    const std::string& path = doc->accessor->path();
    error = doc->accessor->lock();
    if (error.failed()) {
      log_warning("Cannot lock the registry file %s: %s", path.c_str(), error.description().c_str());
      return nullptr;
    }
    std::string bytes;
    Error read_error = doc->accessor->read(bytes);
    if (read_error.failed() && read_error.code() != FE_NOT_FOUND) {
      // Only a missing file starts empty: one that exists but cannot be read
      // now must not be replaced by an empty document.
      error = read_error;
      return nullptr;
    }
    if (!read_error.failed()) {
      const bool binary = bytes.compare(0, 4, "BXML") == 0;
      MemoryFile stream(std::move(bytes));
      auto [root, ok, line, column] = read_xml_document(stream);
      doc->root = std::move(root);
      if (ok && doc->root) {
        if (!binary || survives_text_form(*doc->root)) return doc;
        line = column = 0;
      }
      const std::string where = damaged_position_text(path, line, column);
      if (damaged_file_policy.load() == DamagedFiles::refuse) {
        log_error("The registry file %s cannot be read as a registry document; it is left as it is (%s)", path.c_str(),
                  where.c_str());
        error = Error(RE_DAMAGED_FILE, {}, Error(FE_BAD_FORMAT, from_utf8(where)));
        // The document goes unwritten: nothing was changed in it.
        doc->accessor.reset();
        return nullptr;
      }
      log_warning("The registry file %s cannot be read as a registry document; its key reads as empty (%s)",
                  path.c_str(), where.c_str());
      note_damaged_file(path, line, column);
      doc->damaged = true;
    } else {
      doc->changed = true;
    }
    doc->root = XmlElement::create("registry");
    doc->root->set_attribute("name", name);
    return doc;
  }
};

// ---------------------------------------------------------------------------
// Mounted directories

class SimpleDirItem final : public Item, public std::enable_shared_from_this<SimpleDirItem> {
 public:
  SimpleDirItem(std::string directory, std::string prefix, std::string suffix)
      : directory_(std::move(directory)), prefix_(std::move(prefix)), suffix_(std::move(suffix)) {}

  std::unique_ptr<ItemIterator> begin() override;
  std::shared_ptr<Item> create_child(EntryKind kind, const std::u16string& name, Error& error) override {
    if (kind != EntryKind::key) {
      error = Error(RE_CANNOT_HOLD);
      return nullptr;
    }
    // The name becomes a file name, one byte per code unit; listing the
    // directory makes each byte a code unit again. A unit above U+00FF would
    // lose its high byte, and the file would stand for another key (U+0141
    // for "A") or for none that can be opened again: refused. A slash or a
    // NUL would put the file elsewhere.
    for (char16_t c : name) {
      if (c > 0xFF || c == u'/' || c == 0) {
        char code[16];
        snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
        error = Error(RE_CANNOT_HOLD, {},
                      Error(FE_INVALID_ARGUMENT,
                            u"a key stored as a file takes names of characters from U+0001 to U+00FF but '/'; " +
                                name + u" holds " + widen(code)));
        return nullptr;
      }
    }
    std::string bytes = narrow(name);
    auto doc = FileItem::load(accessor_for(bytes), name, error);
    if (!doc) return nullptr;
    pending_[bytes] = doc;
    return std::make_shared<FileItem>(doc);
  }

  std::string file_path(const std::string& key_bytes) const { return directory_ + "/" + prefix_ + key_bytes + suffix_; }
  std::unique_ptr<FileAccessor> accessor_for(const std::string& key_bytes) const {
    return std::make_unique<SimpleFileAccessor>(directory_, prefix_, suffix_, prefix_ + key_bytes + suffix_);
  }

  struct Entry {
    std::string key_bytes;
    std::shared_ptr<FileDocument> pending;  // created here and not yet on disk
  };

  // The keys: the qualifying files in directory order, then the keys created
  // through this item whose files are not written yet (without them a key
  // just created could not be found again, and a second create would load a
  // second document for the same file).
  std::vector<Entry> list() {
    std::vector<Entry> entries;
    std::map<std::string, bool> on_disk;
    if (unique_dir dir{opendir(directory_.c_str())}) {
      while (struct dirent* d = readdir(dir.get())) {
        std::string file = d->d_name;
        if (file.size() < prefix_.size() + suffix_.size()) continue;
        if (file.compare(0, prefix_.size(), prefix_) != 0) continue;
        if (file.compare(file.size() - suffix_.size(), suffix_.size(), suffix_) != 0) continue;
        std::string key = file.substr(prefix_.size(), file.size() - prefix_.size() - suffix_.size());
        on_disk[key] = true;
        entries.push_back({key, nullptr});
      }
    }
    for (auto it = pending_.begin(); it != pending_.end();) {
      auto doc = it->second.lock();
      if (!doc || doc->deleted) {
        it = pending_.erase(it);
        continue;
      }
      if (!on_disk.count(it->first)) entries.push_back({it->first, doc});
      ++it;
    }
    return entries;
  }

 private:
  std::string directory_, prefix_, suffix_;
  std::map<std::string, std::weak_ptr<FileDocument>> pending_;
};

class DirIterator final : public ItemIterator {
 public:
  explicit DirIterator(std::shared_ptr<SimpleDirItem> dir) : dir_(std::move(dir)), entries_(dir_->list()) {}
  void next() override {
    if (valid()) ++index_;
  }
  bool valid() const override { return index_ < entries_.size(); }
  std::u16string name() const override { return valid() ? widen(entries_[index_].key_bytes) : std::u16string(); }
  EntryKind kind() const override { return EntryKind::key; }
  std::shared_ptr<Item> open(Error& error) override {
    if (!valid()) {
      error = Error(RE_ENTRY_DELETED);
      return nullptr;
    }
    const Entry& entry = entries_[index_];
    if (entry.pending && !entry.pending->deleted) {
      error = Error();
      return std::make_shared<FileItem>(entry.pending);
    }
    auto doc = FileItem::load(dir_->accessor_for(entry.key_bytes), widen(entry.key_bytes), error);
    return doc ? std::make_shared<FileItem>(doc) : nullptr;
  }
  Error remove() override {
    if (!valid()) return Error(RE_CANNOT_REMOVE_FILE);
    std::string path = dir_->file_path(entries_[index_].key_bytes);
    // A key created but not yet written has no file: that is removed enough.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
      return Error(RE_CANNOT_REMOVE_FILE, {}, Error::from_errno(errno, FE_CANNOT_REMOVE));
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index_));
    return Error();
  }

 private:
  using Entry = SimpleDirItem::Entry;
  std::shared_ptr<SimpleDirItem> dir_;
  std::vector<Entry> entries_;
  size_t index_ = 0;
};

std::unique_ptr<ItemIterator> SimpleDirItem::begin() {
  return std::make_unique<DirIterator>(shared_from_this());
}

class SimpleDirItemFab final : public ItemFab {
 public:
  SimpleDirItemFab(std::string directory, std::string prefix, std::string suffix)
      : directory_(std::move(directory)), prefix_(std::move(prefix)), suffix_(std::move(suffix)) {}
  std::shared_ptr<Item> make(Error& error) const override {
    // A mount without a directory (no home directory that can be used):
    // nothing is made anywhere else in its place.
    if (directory_.empty()) {
      error = Error(RE_CANNOT_CREATE_DIR, {}, Error(FE_NOT_FOUND));
      return nullptr;
    }
    error = create_directories(directory_);
    if (error.failed()) {
      error = Error(RE_CANNOT_CREATE_DIR, {}, error);
      return nullptr;
    }
    return std::make_shared<SimpleDirItem>(directory_, prefix_, suffix_);
  }

 private:
  std::string directory_, prefix_, suffix_;
};

// ---------------------------------------------------------------------------
// The mount table

struct MountLevel {
  std::u16string name;
  std::vector<std::unique_ptr<MountLevel>> children;
  std::unique_ptr<ItemFab> fab;  // set on mount points

  MountLevel* child(const std::u16string& child_name) {
    for (auto& c : children)
      if (c->name == child_name) return c.get();
    children.push_back(std::make_unique<MountLevel>());
    children.back()->name = child_name;
    return children.back().get();
  }
};

class MemItem : public Item {
 public:
  explicit MemItem(const MountLevel* level) : level_(level) {}
  std::unique_ptr<ItemIterator> begin() override;
  std::shared_ptr<Item> create_child(EntryKind, const std::u16string&, Error& error) override {
    error = Error(RE_CANNOT_HOLD);
    return nullptr;
  }

 private:
  const MountLevel* level_;
};

class RootItem final : public MemItem {
 public:
  using MemItem::MemItem;
};

class MemIterator final : public ItemIterator {
 public:
  explicit MemIterator(const MountLevel* level) : level_(level) {}
  void next() override {
    if (valid()) ++index_;
  }
  bool valid() const override { return index_ < level_->children.size(); }
  std::u16string name() const override { return valid() ? level_->children[index_]->name : std::u16string(); }
  EntryKind kind() const override { return EntryKind::key; }
  std::shared_ptr<Item> open(Error& error) override {
    if (!valid()) {
      error = Error(RE_ENTRY_DELETED);
      return nullptr;
    }
    error = Error();
    const MountLevel* child = level_->children[index_].get();
    if (child->fab) return child->fab->make(error);
    return std::make_shared<MemItem>(child);
  }
  Error remove() override { return Error(RE_CANNOT_HOLD); }

 private:
  const MountLevel* level_;
  size_t index_ = 0;
};

std::unique_ptr<ItemIterator> MemItem::begin() { return std::make_unique<MemIterator>(level_); }

void add_mount(MountLevel& root, const std::u16string& registry_path, std::string directory, std::string prefix) {
  MountLevel* level = &root;
  size_t start = 0;
  for (;;) {
    size_t slash = registry_path.find(u'\\', start);
    level = level->child(registry_path.substr(start, slash == std::u16string::npos ? slash : slash - start));
    if (slash == std::u16string::npos) break;
    start = slash + 1;
  }
  level->fab = std::make_unique<SimpleDirItemFab>(std::move(directory), std::move(prefix), kFileSuffix);
}

const MountLevel& mount_table() {
  static std::once_flag once;
  static std::unique_ptr<MountLevel> root;
  std::call_once(once, [] {
    auto table = std::make_unique<MountLevel>();
    table->name = u"root";
    // The four root names come first, in this order, whatever is mounted.
    for (const char16_t* name : {u"HKEY_CLASSES_ROOT", u"HKEY_CURRENT_USER", u"HKEY_LOCAL_MACHINE", u"HKEY_USERS"})
      table->child(name);
    const std::string directory = product::kRegistryDirectory;
    add_mount(*table, u"HKEY_LOCAL_MACHINE\\Software\\Norvane", directory, "");
    add_mount(*table, u"HKEY_LOCAL_MACHINE\\Software\\Policies\\Norvane", directory + "/Policies", "");
    add_mount(*table, u"HKEY_CLASSES_ROOT", directory + "/ClassesRoot", "");
    add_mount(*table, u"HKEY_USERS", directory + "/Users", "");
    add_mount(*table, u"HKEY_CURRENT_USER", current_user_directory(), kCurrentUserPrefix);
    root = std::move(table);
  });
  return *root;
}

}  // namespace

std::string current_user_directory() {
  // Not simply $HOME: a root process started with another user's HOME
  // (sudo -E, su -m) would keep root's values in files that user owns.
  return Common::trusted_home();
}

std::shared_ptr<Item> mount_table_root() { return std::make_shared<RootItem>(&mount_table()); }

}  // namespace Common::Registry

namespace Common {

Error take_registry_write_error() {
  std::lock_guard<std::mutex> guard(Registry::write_error_mutex);
  Error error = Registry::pending_write_error;
  Registry::pending_write_error = Error();
  return error;
}

void set_damaged_file_policy(DamagedFiles policy) { Registry::damaged_file_policy = policy; }

std::vector<DamagedFileNotice> take_damaged_file_notices() {
  std::lock_guard<std::mutex> guard(Registry::notices_mutex);
  std::vector<DamagedFileNotice> notices;
  notices.swap(Registry::damaged_notices);
  return notices;
}

}  // namespace Common
