/*
 * Checks ShowList's console text and return value on a hand-built pair. The fixture captures the
 * output in out_, and each test scripts the key presses that answer the prompt. Run state is reset
 * before and after each test, since CompareOnly is a global that would otherwise carry over.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "commands/commands.h"
#include "console/console.h"
#include "run/run_state.h"

namespace kelmot {
namespace {

class ShowListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetRunState();
    SetConsoleCaptureForTest(&out_);
    pair_.srcfiles = std::make_unique<filerec>();
    pair_.dstfiles = std::make_unique<filerec>();
    // The dellist stays null here, so a test that never calls Delete expects no deletion section.
    pair_.copylist = std::make_unique<filerec>(filerec::kView);
  }
  void TearDown() override {
    SetConsoleCaptureForTest(nullptr);
    ClearScriptedKeysForTest();
    ResetRunState();
  }

  // Puts a file with `action` and `size` into the copylist (or the dellist).
  void Copy(const std::string& key, uint8_t action, int32_t size) {
    // Each key is a separate heap string, so it keeps its address when the vector grows and the
    // lists' keys stay valid.
    keys_.push_back(std::make_unique<std::string>(key));
    pair_.copylist->Add(*keys_.back(), pair_.srcfiles->NewRecord({0, size, 32, action}));
  }
  void Delete(const std::string& key, int32_t size) {
    if (!pair_.dellist) pair_.dellist = std::make_unique<filerec>(filerec::kView);
    keys_.push_back(std::make_unique<std::string>(key));
    pair_.dellist->Add(*keys_.back(), pair_.dstfiles->NewRecord({0, size, 32, actDestOnlyDelete}));
  }

  tslot1 pair_;
  std::vector<std::unique_ptr<std::string>> keys_;
  std::string out_;
};

// The two new files add up to 1000 + 2500 = 3500 bytes one way, and the newer destination file
// gives 10 the other way.
TEST_F(ShowListTest, TwoSectionsWithoutADeletionList) {
  Copy("a.txt", actNewOnSource, 1000);
  Copy("b.txt", actNewOnSource, 2500);
  Copy("c.txt", actNewerToSource, 10);
  SetScriptedKeysForTest("y");
  EXPECT_TRUE(ShowList(pair_, "Apply differences from /s/ to /d/"));
  EXPECT_EQ(out_,
            "\r\n"
            "Apply differences from /s/ to /d/\r\n"
            "Files to copy from Source to Destination:\r\n"
            "Files: 2\r\n"
            "bytes: 3500\r\n"
            "\r\n"
            "Files to copy from Destination to Source:\r\n"
            "Files: 1\r\n"
            "bytes: 10\r\n"
            "\r\n"
            "Apply changes? (y/n)\r\n");
}

TEST_F(ShowListTest, EveryActionCountsInItsSectionAndADeletionListAddsAThird) {
  // Sizes are distinct powers of two, so a record counted in the wrong section shows in the sums:
  // 1+2+4+8 = 15 and 16+32 = 48.
  Copy("0", actNewOnSource, 1);
  Copy("1", actChangedOnSource, 2);
  Copy("2", actAttrOnSource, 4);
  Copy("3", actOverwriteNewer, 8);
  Copy("4", actNewerToSource, 16);
  Copy("5", actDestOnlyToSource, 32);
  Delete("6", 64);
  // The expected total is 64 + 2147483648 = 2147483712, so this size has to read back as positive
  // and the sum needs 64 bits.
  Delete("7", -2147483647 - 1);  // 2 GiB: a negative size lowers the total
  SetScriptedKeysForTest("n");
  EXPECT_FALSE(ShowList(pair_, "t"));
  EXPECT_EQ(out_,
            "\r\nt\r\n"
            "Files to copy from Source to Destination:\r\nFiles: 4\r\nbytes: 15\r\n\r\n"
            "Files to copy from Destination to Source:\r\nFiles: 2\r\nbytes: 48\r\n\r\n"
            "Files to delete:\r\nFiles: 2\r\nbytes: 2147483712\r\n\r\n"
            "Apply changes? (y/n)\r\n");
}

TEST_F(ShowListTest, OnlyYApplies) {
  Copy("a", actNewOnSource, 1);
  struct Case {
    const char* keys;
    bool apply;
  } cases[] = {{"y", true},   {"Y", true},     {"n", false}, {"N", false},
               {"\r", false}, {"\x1b", false}, {"x", false}, {"", false}};
  // An empty script, like Enter or Escape, must count as a refusal. The output piles up in out_
  // over the rounds, so only the result is checked.
  for (const Case& c : cases) {
    SetScriptedKeysForTest(c.keys);
    EXPECT_EQ(ShowList(pair_, "t"), c.apply) << c.keys;
  }
}

TEST_F(ShowListTest, CompareOnlyWaitsForAnyKeyAndAlwaysApplies) {
  CompareOnly = true;
  Copy("a", actChangedOnSource, 5);
  // The same key would refuse at the y/n question. The closing zero belongs to the
  // destination-to-source section; the 5 bytes are counted in the one before it.
  SetScriptedKeysForTest("n");
  EXPECT_TRUE(ShowList(pair_, "differences from /s/ to /d/"));
  EXPECT_TRUE(out_.ends_with("bytes: 0\r\n\r\nPress any key...\r\n")) << out_;
}

}  // namespace
}  // namespace kelmot
