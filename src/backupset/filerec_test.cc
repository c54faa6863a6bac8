#include "backupset/filerec.h"

#include <gtest/gtest.h>

namespace kelmot {
namespace {

TEST(FilerecTest, EqualKeysCollapseKeepingFirstTextAndNewestRecord) {
  filerec list;
  fileinfo* a = list.NewRecord({1, 1, 32, 0});
  fileinfo* b = list.NewRecord({2, 2, 32, 0});
  list.Add("readme.txt", a);
  list.Add("Readme.TXT", b);
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.Key(0), "readme.txt");
  EXPECT_EQ(list.Record(0), b);
}

}  // namespace
}  // namespace kelmot
