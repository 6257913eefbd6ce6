// Packages read from RPM files of the payload: facts come from the header,
// read through the RPM library functions of the helper library.
#include <rpm/header.h>
#include <rpm/rpmlib.h>
#include <rpm/rpmtd.h>
#include <rpm/rpmts.h>
#include <unistd.h>

#include "common/ustring.h"
#include "base/errors.h"
#include "linux_install/model/package.h"
#include "payload/helper_library.h"
#include "payload/rpm_handles.h"

namespace {
// Where this file's internal errors say they were raised. The numbers are
// not lines of this file: they keep the logged texts ("Internal error at
// package:232: ...") as they have always been.
constexpr ErrorSite kNoTransactionSite{"package", 232};

Header as_header(void* h) { return static_cast<Header>(h); }
}  // namespace

PackageRPM::PackageRPM(const std::u16string& member, const std::string& directory, SystemVersions system)
    : system_(std::move(system)) {
  std::string name = Common::narrow(member);
  path_ = extract_to_directory(directory, name.c_str());
  // From here on the extracted file is ours: remove it on every failure.
  auto fail = [this](auto error) {
    unlink(path_.c_str());
    path_.clear();
    throw error;
  };
  unique_rpmts ts(rpmtsCreate());
  if (!ts) {
    InternalError e(kNoTransactionSite);
    format_internal_error(e, "Cannot create RPM transaction");
    fail(e);
  }
  unique_rpm_fd fd(Fopen(path_.c_str(), "r.ufdio"));
  if (!fd) fail(FileError());
  // Only the header is wanted here: checking signatures would make the
  // library open a key ring in a package database that is not set up yet
  // (and complain on standard error). The digests are still checked.
  rpmtsSetVSFlags(ts.get(), _RPMVSF_NOSIGNATURES);
  Header read = nullptr;
  rpmRC rc = rpmReadPackageFile(ts.get(), fd.get(), path_.c_str(), &read);
  unique_header header(read);
  fd.reset();
  ts.reset();
  if (rc != RPMRC_OK && rc != RPMRC_NOTTRUSTED && rc != RPMRC_NOKEY) fail(NotRPMError());
  // Kept as an untyped pointer so that package.h needs no RPM header; the
  // destructor frees it.
  header_ = header.release();
}

PackageRPM::~PackageRPM() {
  if (header_) headerFree(as_header(header_));
  header_ = nullptr;
  if (!path_.empty()) unlink(path_.c_str());
  path_.clear();
}

// Summaries and descriptions come from packagers' editors, where a no-break
// space is easy to type and meaningless on a terminal.
std::u16string PackageRPM::text_tag(int tag) const {
  const char* text = header_ ? headerGetString(as_header(header_), static_cast<rpmTagVal>(tag)) : nullptr;
  if (!text) return {};
  std::u16string result = Common::from_utf8(text);
  for (char16_t& c : result)
    if (c == u'\u00A0') c = u' ';
  return result;
}

std::u16string PackageRPM::name() const { return text_tag(RPMTAG_NAME); }
std::u16string PackageRPM::summary() const { return text_tag(RPMTAG_SUMMARY); }
std::u16string PackageRPM::description() const { return text_tag(RPMTAG_DESCRIPTION); }
std::u16string PackageRPM::version() const { return text_tag(RPMTAG_VERSION); }
std::u16string PackageRPM::release() const { return text_tag(RPMTAG_RELEASE); }
std::u16string PackageRPM::vendor() const { return text_tag(RPMTAG_VENDOR); }

uint32_t PackageRPM::size() const {
  if (!header_) return 0;
  return static_cast<uint32_t>(headerGetNumber(as_header(header_), RPMTAG_SIZE));
}

namespace {
// Every string of an array tag, in header order.
template <typename F>
void for_each_string(void* header, rpmTagVal tag, F&& f) {
  if (!header) return;
  unique_rpmtd td(rpmtdNew());
  if (!td) return;
  if (!headerGet(as_header(header), tag, td.get(), HEADERGET_MINMEM)) return;
  while (const char* s = rpmtdNextString(td.get())) f(s);
}
}  // namespace

void PackageRPM::dependencies(DependencyList& list) const {
  list.clear();
  for_each_string(header_, RPMTAG_REQUIRENAME,
                  [&](const char* s) { list.push_back(std::make_unique<NameDependency>(Common::from_utf8(s), system_)); });
}

void PackageRPM::conflicts(std::vector<std::string>& list) const {
  list.clear();
  for_each_string(header_, RPMTAG_CONFLICTNAME, [&](const char* s) { list.emplace_back(s); });
}
