// A stand-in for the running program whose payload holds the given members:
// tests give reset_payload_for_tests its path, and every lookup of a
// resource reaches these members. (Loose files beside a program count only
// in directories no other user can change, which a test's scratch directory
// under /tmp is not.)
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tests/payload/zip_fixture.h"
#include "tests/support/scratch.h"

namespace vx_test {

inline void write_payload_program(const std::string& path,
                                  const std::vector<std::pair<std::string, std::string>>& members) {
  std::vector<zip_fixture::Entry> entries;
  for (const auto& [name, data] : members) entries.push_back({.name = name, .data = data});
  write_file(path, zip_fixture::build(entries));
}

}  // namespace vx_test
