// How package work reports its progress. The package window of the text UI
// implements it; the description model and the install methods see only this
// interface, so they never depend on the screen.
#pragma once

#include <cstdint>

class PackageProgressSink {
 public:
  // A new package of `size` bytes begins; name and summary in the terminal's
  // encoding.
  virtual void start_item(uint32_t size, const char* name, const char* summary) = 0;
  // `done` of `total` units of the current package are installed.
  virtual void update_item(uint64_t done, uint64_t total) = 0;

 protected:
  ~PackageProgressSink() = default;
};
