// The RPM library method: transactions of the helper library's RPM library
// against the product's private database. Every RPM function is called by
// name through the lazily bound entry points of the payload.
#include "linux_install/methods/install_method_rpmlib.h"

#include <rpm/rpmcli.h>
#include <rpm/rpmdb.h>
#include <rpm/rpmlib.h>
#include <rpm/rpmlog.h>
#include <rpm/rpmps.h>
#include <rpm/rpmts.h>
#include <rpm/rpmurl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <elf.h>
#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/handles.h"
#include "common/ustring.h"
#include "base/errors.h"
#include "base/progress_sink.h"
#include "base/scratch_directory.h"
#include "base/setup_log.h"
#include "linux_install/methods/install_method_rpm.h"
#include "linux_install/methods/report_file.h"
#include "linux_install/model/package.h"
#include "linux_install/system/distribution.h"
#include "payload/helper_library.h"
#include "payload/rpm_compat.h"
#include "payload/rpm_handles.h"
#include "resources/catalogue_errors.h"

const char* const kSystemComponents[] = {
    "bash",         "/bin/sh",         "cdrecord",  "cpio",        "findutils",
    "gawk",         "glibc",           "grep",      "gzip",        "libc.so.6",
    "libdl.so.2",   "libm.so.6",       "libpthread.so.0", "librt.so.1", "libutil.so.1",
    "mktemp",       "modutils",        "rpm",       "sed",         "tar",
    "libX",         "libfontconfig.so.1", nullptr};

namespace {

constexpr const char* kSource = "install_method_rpmlib";
// Where this file's internal errors say they were raised. The numbers are
// not lines of this file: they keep the logged texts ("Internal error at
// install_method_rpmlib:204: ...") as they have always been.
constexpr ErrorSite kNotAnRpmPackageSite{kSource, 45};
constexpr ErrorSite kInstallTransactionSite{kSource, 68};
constexpr ErrorSite kAddPackageSite{kSource, 93};
constexpr ErrorSite kLookupTransactionSite{kSource, 178};
constexpr ErrorSite kEraseSite{kSource, 204};
constexpr ErrorSite kProvidesTransactionSite{kSource, 274};
// Reinstalling the same package, replacing files of other packages and
// installing an older version are not errors.
constexpr rpmprobFilterFlags kIgnoredProblems = RPMPROB_FILTER_REPLACEPKG | RPMPROB_FILTER_REPLACENEWFILES |
                                                RPMPROB_FILTER_REPLACEOLDFILES | RPMPROB_FILTER_OLDPACKAGE;
static_assert(kIgnoredProblems == 116);

const char* last_rpm_message() {
  const char* message = rpmlogMessage();
  return message ? message : "";
}

// A transaction set configured the way every operation of the method wants
// it; `site` names the raising place when the library cannot make one.
unique_rpmts create_transaction(ErrorSite site) {
  unique_rpmts ts(rpmtsCreate());
  if (!ts) raise_internal(site, "Cannot create RPM transaction: %s", last_rpm_message());
  // The root directory is the library's current one, read every time.
  auto* root = static_cast<const char* const*>(resolve_symbol("rpmcliRootDir"));
  rpmtsSetRootDir(ts.get(), *root);
  rpmtsSetFlags(ts.get(), 0);
  rpmtsSetVSFlags(ts.get(), 0);
  return ts;
}

// The configuration files live in a directory of their own that no one else
// can predict or write to; both files and the directory go when the read is
// over, whether it worked or not.
class ConfigDirectory {
 public:
  ConfigDirectory() {
    path_ = make_scratch_directory("/tmp", kConfigDirectoryPrefix);
    if (path_.empty()) {
      int err = errno;
      raise_catalogue_error(Msg::kTemporaryFileFailed, "/tmp/vxsetup-rpm.XXXXXX", std::strerror(err));
    }
  }
  ~ConfigDirectory() {
    for (const char* name : {"rpmrc", "macros", "rpm_macros"}) unlink((path_ + "/" + name).c_str());
    remove_scratch_directory(path_);
  }
  ConfigDirectory(const ConfigDirectory&) = delete;
  ConfigDirectory& operator=(const ConfigDirectory&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void* notify(const void* header, const rpmCallbackType what, const rpm_loff_t amount, const rpm_loff_t total,
             fnpyKey key, rpmCallbackData data) {
  auto* progress = static_cast<PackageProgressSink*>(data);
  if (what == RPMCALLBACK_INST_PROGRESS && progress) progress->update_item(amount, total);
  // The library's own handler opens and closes the package file for the
  // transaction; with no notify flags it prints nothing.
  return rpmShowProgress(header, what, amount, total, key, nullptr);
}

bool readable(const char* path) { return access(path, R_OK) == 0; }

// Whether the file is a 32-bit ELF object: the library a 32-bit program can
// load, not the 64-bit one that shares its name.
bool is_32bit_elf(const char* path) {
  Common::unique_fd fd(open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return false;
  struct stat st;
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  unsigned char ident[EI_NIDENT];
  ssize_t n;
  do {
    n = read(fd.get(), ident, sizeof ident);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof ident) && std::memcmp(ident, ELFMAG, SELFMAG) == 0 &&
         ident[EI_CLASS] == ELFCLASS32;
}

// Where the systems keep a 32-bit libpam beside their 64-bit one: /lib32 and
// /usr/lib32 (Debian and Ubuntu of old, SUSE), /usr/lib (the RHEL family:
// its 64-bit libraries are in /usr/lib64), and the i386 directories of
// Debian's and Ubuntu's multiarch packages.
constexpr const char* k32BitPam[] = {"/lib32/libpam.so.0", "/usr/lib32/libpam.so.0", "/usr/lib/libpam.so.0",
                                     "/usr/lib/i386-linux-gnu/libpam.so.0", "/lib/i386-linux-gnu/libpam.so.0"};

}  // namespace

void InstallMethodRPMLib::prepare() {
  ConfigDirectory directory;
  std::string rpmrc = extract_to_directory(directory.path(), "rpmrc");
  std::string macros = extract_to_directory(directory.path(), "macros");
  // The RPM library's own defaults, from the payload like the library
  // itself: the server's (if it has any) may belong to another version.
  std::string defaults = extract_to_directory(directory.path(), "rpm_macros");
  // The lock directory of older RPM libraries; it usually exists already.
  // Writable by root alone: another user could otherwise plant links in
  // it at the names root's RPM library creates. Nothing to do when it
  // cannot be made; the library reports what it then lacks.
  (void)mkdir("/var/lock/rpm", 0755);
  rpmlogSetMask(RPMLOG_UPTO(RPMLOG_CRIT));
  rpmSetVar(RPMVAR_MACROFILES, (defaults + ":" + macros).c_str());
  int rc = rpmReadConfigFiles(rpmrc.c_str(), nullptr);
  rpmlogSetMask(RPMLOG_UPTO(RPMLOG_NOTICE));
  if (rc != 0) {
    raise_fatal("Cannot read rpm config file %s: %s", rpmrc.c_str(), last_rpm_message());
  }
}

bool InstallMethodRPMLib::is_provided(const std::string& name) {
  struct utsname system;
  if (uname(&system) != 0) return false;
  if (name.find("libpam.so.0") != std::string::npos) {
    // A 64-bit system runs the product's 32-bit programs: only the 32-bit
    // library will do there.
    bool check_32bit_pam = system_ && system_->flag(LV_CHECK_32BIT_PAM);
    if (!check_32bit_pam && std::strstr(system.machine, "x86_64")) {
      for (const char* path : k32BitPam)
        if (is_32bit_elf(path)) return true;
      return false;
    }
    if (readable("/lib/libpam.so.0") || readable("/lib32/libpam.so.0")) return true;
  }
  for (const char* const* component = kSystemComponents; *component; ++component)
    if (name.compare(0, std::strlen(*component), *component) == 0) return true;

  prepare();
  unique_rpmts ts = create_transaction(kProvidesTransactionSite);
  unique_match_iterator mi(rpmtsInitIterator(ts.get(), RPMTAG_PROVIDENAME, name.c_str(), 0));
  // An iterator over no package at all provides nothing either.
  return mi && rpmdbNextIterator(mi.get()) != nullptr;
}

void InstallMethodRPMLib::install(Package& package, PackageProgressSink* progress) {
  auto* rpm = dynamic_cast<PackageRPM*>(&package);
  if (!rpm) {
    raise_internal(kNotAnRpmPackageSite, "Trying to install non-rpm package");
  }
  log_info("Installing package %s-%s", Common::narrow(package.name()).c_str(),
           Common::narrow(package.version()).c_str());
  prepare();
  ReportFile report = create_report_file();
  unique_rpmts ts = create_transaction(kInstallTransactionSite);
  rpmtsSetNotifyCallback(ts.get(), notify, progress);

  const char* key = nullptr;
  urlPath(rpm->file_path().c_str(), &key);
  if (rpmtsAddInstallElement(ts.get(), static_cast<Header>(rpm->header()), key, 1, nullptr) != 0)
    raise_internal(kAddPackageSite, "Cannot add package to transaction: %s", last_rpm_message());

  unique_rpmps problems;
  if (rpmtsOrder(ts.get()) != 0) {
    problems.reset(rpmtsProblems(ts.get()));
  } else {
    rpmtsClean(ts.get());
    StandardErrorSwap swap(report.get());
    int rc = rpmtsRun(ts.get(), nullptr, kIgnoredProblems);
    swap.restore();
    log_file_copy(report.get());
    problems.reset(rpmtsProblems(ts.get()));
    if (rc == 0) return;
    log_error("RPMLib error: %s", last_rpm_message());
  }
  // The problems follow the library's own output in the report.
  std::fseek(report.get(), 0, SEEK_END);
  rpmpsPrint(report.get(), problems.get());
  std::fflush(report.get());
  problems.reset();
  ts.reset();
  std::rewind(report.get());
  throw TransactionError(report);
}

InstallMethodRPMLib::Presence InstallMethodRPMLib::presence(const std::string& full_name) {
  prepare();
  unique_rpmts ts = create_transaction(kLookupTransactionSite);
  // Without its database the question has no answer; the erase that
  // follows then reports what is wrong.
  if (rpmtsOpenDB(ts.get(), O_RDONLY) != 0) return Presence::unknown;
  unique_match_iterator mi(rpmtsInitIterator(ts.get(), RPMDBI_LABEL, full_name.c_str(), 0));
  return mi && rpmdbNextIterator(mi.get()) != nullptr ? Presence::installed : Presence::absent;
}

void InstallMethodRPMLib::erase(Package& package) {
  std::string full_name = Common::narrow(package.full_name());
  // A package that is gone already (an earlier removal was interrupted, or
  // an installation stopped before it) counts as removed.
  if (presence(full_name) == Presence::absent) {
    log_info("Package %s is not installed: nothing to erase", full_name.c_str());
    return;
  }
  log_info("Uninstalling %s", full_name.c_str());
  prepare();
  unique_rpmts ts = create_transaction(kLookupTransactionSite);
  // The erase flags of this library share the install flags' field.
  rpmInstallArguments_s arguments{};
  arguments.installInterfaceFlags = static_cast<rpmInstallFlags>(INSTALL_ERASE | UNINSTALL_NODEPS);
  const char* names[] = {full_name.c_str(), nullptr};
  int rc;
  {
    ReportFile report = create_report_file();
    StandardErrorSwap swap(report.get());
    rc = rpmErase(ts.get(), &arguments, const_cast<char* const*>(names));
    swap.restore();
    log_file_copy(report.get());
  }
  ts.reset();
  if (rc != 0 && presence(full_name) == Presence::absent) {
    log_info("Package %s is not installed any more", full_name.c_str());
    return;
  }
  if (rc != 0) {
    raise_internal(kEraseSite, "Cannot erase package %s: %s", full_name.c_str(), last_rpm_message());
  }
}
