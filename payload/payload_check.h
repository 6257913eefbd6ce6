// The check of the whole payload before anything is installed: every member
// read to its end, so that its CRC-32 is checked, and every package's header
// and payload digests checked through the RPM library. A damaged setup
// program is found before it changes the system, not half-way through.
#pragma once

#include <string>
#include <vector>

namespace Common {
class zip_file;
}

struct MemberCheck {
  std::string name;
  std::string problem;  // empty when the member is intact
};

// One entry per member, in archive order; an archive whose directory ends
// before the number of entries it announces gets a last entry naming that.
// The RPM checks call the helper library, which must be bound.
std::vector<MemberCheck> check_archive(Common::zip_file& archive);

// The members of `checks` that are damaged, as "NAME (PROBLEM)" joined with
// ", "; empty when there are none.
std::string damaged_members(const std::vector<MemberCheck>& checks);
