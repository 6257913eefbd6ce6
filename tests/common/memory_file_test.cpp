/*
 * Checks how MemoryFile reads and seeks. A read delivers at most what lies between the position
 * and the end. A seek accepts any position, past the end or before the start, and returns it. A
 * read from such a position gives a zero count without putting the file in error.
 */
#include "common/memory_file.h"

#include <gtest/gtest.h>

using namespace Common;

TEST(MemoryFile, ReadsStopAtTheEndAndBeyondDeliverNothing) {
  MemoryFile file("abcdef");
  EXPECT_EQ(file.size(), 6u);
  char buffer[16] = {};
  uint32_t count = 0;
  file.read(buffer, 4, count);
  EXPECT_EQ(std::string(buffer, count), "abcd");
  file.read(buffer, 4, count);
  EXPECT_EQ(std::string(buffer, count), "ef");
  file.read(buffer, 4, count);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(file.seek_set(100), 100);  // no check on seeking...
  file.read(buffer, 4, count);         // ...and nothing to read there
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(file.seek_end(-2), 4);
  file.read(buffer, 16, count);
  EXPECT_EQ(std::string(buffer, count), "ef");
  EXPECT_EQ(file.seek_cur(-10), -4);
  file.read(buffer, 4, count);  // before the start: nothing either
  EXPECT_EQ(count, 0u);
  EXPECT_TRUE(file.rewind());
  file.read(buffer, 16, count);
  EXPECT_EQ(std::string(buffer, count), "abcdef");
  EXPECT_FALSE(file.in_error());
}
