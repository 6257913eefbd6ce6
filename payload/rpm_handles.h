// Owners of the RPM library's handles: transaction sets, package headers,
// the library's file handles, database iterators, problem sets and tag data
// containers.
//
// Each deleter calls the library's own free function by name, which in the
// program is a lazily bound entry point of the helper library
// (bound_functions.h). Only that library can have made the handle, so it is
// always bound by the time an owner lets one go.
#pragma once

#include <rpm/header.h>
#include <rpm/rpmdb.h>
#include <rpm/rpmio.h>
#include <rpm/rpmps.h>
#include <rpm/rpmtd.h>
#include <rpm/rpmts.h>
#include <rpm/rpmtypes.h>

#include <memory>
#include <type_traits>

struct rpm_transaction_free {
  void operator()(rpmts ts) const noexcept { rpmtsFree(ts); }
};
using unique_rpmts = std::unique_ptr<std::remove_pointer_t<rpmts>, rpm_transaction_free>;

struct rpm_header_free {
  void operator()(Header header) const noexcept { headerFree(header); }
};
using unique_header = std::unique_ptr<std::remove_pointer_t<Header>, rpm_header_free>;

// Fclose's result is not looked at: the program only reads through these.
struct rpm_fd_close {
  void operator()(FD_t fd) const noexcept { Fclose(fd); }
};
using unique_rpm_fd = std::unique_ptr<std::remove_pointer_t<FD_t>, rpm_fd_close>;

struct rpm_iterator_free {
  void operator()(rpmdbMatchIterator mi) const noexcept { rpmdbFreeIterator(mi); }
};
using unique_match_iterator = std::unique_ptr<std::remove_pointer_t<rpmdbMatchIterator>, rpm_iterator_free>;

struct rpm_problems_free {
  void operator()(rpmps ps) const noexcept { rpmpsFree(ps); }
};
using unique_rpmps = std::unique_ptr<std::remove_pointer_t<rpmps>, rpm_problems_free>;

// The container and whatever data headerGet put into it: not every version
// of the library frees the data with the container.
struct rpm_tag_data_free {
  void operator()(rpmtd td) const noexcept {
    rpmtdFreeData(td);
    rpmtdFree(td);
  }
};
using unique_rpmtd = std::unique_ptr<std::remove_pointer_t<rpmtd>, rpm_tag_data_free>;
