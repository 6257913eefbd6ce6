/*
 * Checks Error, a handle to a shared error record. Error() and Error(0u) share one no-error
 * record, copies add references and moves hand them over. A cause chain keeps its records alive
 * and is released without deep recursion, and counts stay right across threads. Errno values map
 * to file error codes with an errno cause, falling back to the operation's own code when there is
 * no mapping.
 */
#include "common/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

using namespace Common;

TEST(ErrorRecord, NoErrorIsOneSharedRecord) {
  Error a;
  Error b(0u);
  EXPECT_TRUE(a.same_record(b));
  EXPECT_EQ(a.code(), 0u);
  EXPECT_FALSE(a.failed());
  EXPECT_TRUE(a.description().empty());
}

TEST(ErrorRecord, CopiesCountReferencesAndMovesDoNot) {
  Error e(FE_READ);
  EXPECT_EQ(e.use_count(), 1u);
  {
    Error copy = e;
    EXPECT_TRUE(copy.same_record(e));
    EXPECT_EQ(e.use_count(), 2u);
    Error moved = std::move(copy);
    // The move hands copy's reference to moved, so the count stays at 2.
    EXPECT_EQ(e.use_count(), 2u);
    EXPECT_FALSE(copy.failed());  // the moved-from handle holds "no error"
  }
  EXPECT_EQ(e.use_count(), 1u);
  Error other(FE_WRITE);
  // Assignment drops other's FE_WRITE record and takes a reference to e's.
  other = e;
  EXPECT_EQ(e.use_count(), 2u);
  other = Error();
  EXPECT_EQ(e.use_count(), 1u);
}

TEST(ErrorRecord, CauseChainHoldsItsRecords) {
  Error cause(FE_NOT_FOUND, u"inner");
  {
    // The cause holds a second reference while top lives, and only one once top is gone.
    Error top(FE_WRITE, u"outer", cause, SourceId{7, 42});
    EXPECT_EQ(cause.use_count(), 2u);
    EXPECT_TRUE(top.cause().same_record(cause));
    EXPECT_EQ(top.source().file, 7u);
    EXPECT_EQ(top.source().line, 42u);
    EXPECT_EQ(top.text(), u"outer");
    // The description joins the error's own text and its cause's with ": ".
    EXPECT_EQ(top.description(), "outer: inner");
  }
  EXPECT_EQ(cause.use_count(), 1u);
  EXPECT_FALSE(cause.cause().failed());
}

TEST(ErrorRecord, ReleasingAVeryLongChainDoesNotRecurse) {
  Error chain(FE_READ);
  // Each new record takes the previous chain as its cause, and the assignment then drops the old
  // handle, so each record is held only by the next one.
  for (int i = 0; i < 200000; ++i) chain = Error(FE_WRITE, {}, chain);
  Error last = chain;
  // After this, last holds the only reference to the head of the chain.
  chain = Error();
  EXPECT_EQ(last.use_count(), 1u);
  last = Error();  // frees 200001 records; a recursive release would overflow the stack
  EXPECT_FALSE(last.failed());
}

TEST(ErrorRecord, CountingIsSafeBetweenThreads) {
  Error shared(FE_SEEK);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Four threads each copy and chain 50000 times; a single lost increment or decrement would
    // leave the count other than 1.
    threads.emplace_back([&shared] {
      for (int i = 0; i < 50000; ++i) {
        Error copy = shared;
        Error chained(FE_WRITE, {}, copy);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(shared.use_count(), 1u);
}

struct ErrnoCase {
  int err;
  uint32_t expected;
};
// Lets a failing parameter show up by its errno number.
void PrintTo(const ErrnoCase& c, std::ostream* os) { *os << "errno " << c.err; }

class ErrnoMapping : public ::testing::TestWithParam<ErrnoCase> {};

TEST_P(ErrnoMapping, MapsToFileObjectCodeWithErrnoCause) {
  const ErrnoCase& c = GetParam();
  // errno_code gives the mapped code, or the given default FE_CANNOT_RENAME when the errno has no
  // mapping.
  EXPECT_EQ(Error::errno_code(c.err, FE_CANNOT_RENAME), c.expected);
  Error e = Error::from_errno(c.err, FE_CANNOT_RENAME, SourceId{1, 2});
  EXPECT_EQ(e.code(), c.expected);
  EXPECT_EQ(e.system_errno(), c.err);
  EXPECT_EQ(e.cause().code(), ERRNO_CAUSE);
  EXPECT_NE(e.description().find(std::strerror(c.err)), std::string::npos) << e.description();
}

// For example, ENOENT maps to FE_NOT_FOUND, while EXDEV has no entry and so takes
// FE_CANNOT_RENAME.
INSTANTIATE_TEST_SUITE_P(Table, ErrnoMapping,
                         ::testing::Values(ErrnoCase{ENOENT, FE_NOT_FOUND}, ErrnoCase{ENOMEM, FE_NO_MEMORY},
                                           ErrnoCase{EACCES, FE_ACCESS_DENIED},
                                           ErrnoCase{EBUSY, FE_DEVICE_NOT_READY},
                                           ErrnoCase{ENODEV, FE_DEVICE_NOT_READY},
                                           ErrnoCase{ENOMEDIUM, FE_DEVICE_NOT_READY},
                                           ErrnoCase{EEXIST, FE_ALREADY_EXISTS}, ErrnoCase{ENOSPC, FE_DISK_FULL},
                                           ErrnoCase{EROFS, FE_READ_ONLY},
                                           // no mapping: the operation's default
                                           ErrnoCase{EINVAL, FE_CANNOT_RENAME}, ErrnoCase{EAGAIN, FE_CANNOT_RENAME},
                                           ErrnoCase{EPERM, FE_CANNOT_RENAME}, ErrnoCase{EXDEV, FE_CANNOT_RENAME}));

TEST(ErrorRecord, DescriptionGivesWordsForCodesWithoutText) {
  Error e = Error::from_errno(ENOENT, FE_READ);
  // No text is given, so the description starts with the code's words "not found", followed by
  // strerror(ENOENT) from the errno cause.
  EXPECT_EQ(e.description(), std::string("not found: ") + std::strerror(ENOENT));
}
