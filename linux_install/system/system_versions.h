// The versions that the description model's conditions and dependencies
// compare: what the run found of the running system, handed down as a value.
#pragma once

#include <string>

struct SystemVersions {
  std::string kernel_release;  // uname()'s release; "" when unknown
  std::string glibc;           // "2.36"; "" when unknown
};
