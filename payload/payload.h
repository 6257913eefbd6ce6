// The payload: the ZIP archive carried in the program's own executable (or a
// companion ".dat" file), resources by name and resource strings.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/file_object.h"

namespace Common {
class zip_file;
}

// Path of the running executable (NUL-terminated bytes) as the kernel names
// it (/proc/self/exe), computed once; never argv[0].
const char* program_path();
// The same with bytes 0x80..0xFF carried as U+F880..U+F8FF.
const std::u16string& program_path_utf16();

// The companion payload file of a program: the last "." of the whole path
// (unless it is the first character) and what follows become ".dat".
std::u16string companion_payload_name(const std::u16string& program);

// A file opened for reading through the file-system root, as the archive
// reader needs it (random access); null when it cannot be opened.
[[nodiscard]] std::unique_ptr<Common::ri_file> open_archive_file(const std::u16string& name);

// The process-wide archive, or null when no archive file could be opened:
// the companion ".dat" file when it passes the rule of
// common/trusted_path.h, else the running program's own file.
Common::zip_file* payload_archive();
// Why the payload must not be used (a member name that is not a plain file
// name, see member_name_problem), as a sentence naming the member; "" when
// it may. The start of a run stops on it.
const std::string& payload_refusal();
// Why a member name cannot name a file inside the directory it is extracted
// to ("contains \"..\"", "is an absolute path", ...), or "".
std::string member_name_problem(std::string_view name);
// The name with control bytes, quotes and backslashes as \xHH, for messages.
std::string printable_member_name(std::string_view name);
[[nodiscard]] std::unique_ptr<Common::si_file> open_payload_member(const std::u16string& name);
// A loose file of that name beside the program first (only one that passes
// the rule of common/trusted_path.h; never one in the working directory),
// unless the first request of the process found none; then the payload.
// A loose file that is there but refused is logged (level 1).
[[nodiscard]] std::unique_ptr<Common::si_file> open_resource(const char* name);
// The process-wide pointer through which most callers reach open_resource.
extern std::unique_ptr<Common::si_file> (*open_resource_hook)(const char* name);
// A "string" entry of the resource document "vxsetup_linux.xml", or null.
const std::u16string* resource_string(const char* key);
// resource_string narrowed to bytes ("" when absent).
std::string resource_text(const char* key);

// Writes the warnings of lookups made before the log was open.
void log_payload_notes();
// Why the payload gives nothing, in words for a message when a resource the
// program cannot start without is not found: the program's own file holds
// no readable payload (and the reader's reason), and what was found beside
// the program but refused (a companion ".dat" in a directory others may
// write to, ...). "" when the payload can be read.
std::string payload_unavailable_reason();

// For tests: forget the cached program path, archive, resource mode and
// resource document so that another run can be simulated in one process.
#ifdef VX_TEST_HOOKS
void reset_payload_for_tests(const char* program_path_override = nullptr);
#endif
// Installed by the resource document when it loads; reset_payload_for_tests
// calls it.
extern void (*forget_resource_document)();
