/*
 * These tests run a FaultPlatform over the default backend in a temporary directory. They compare
 * the returned codes and the records with what is really on disk, so that an injected failure is
 * shown to leave the files alone and a forwarded call to change them. The last test covers the
 * swapping of the platform that Sys() answers.
 */
#include "support/fault_platform.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace kelmot::test {
namespace {

class FaultPlatformTest : public ::testing::Test {
 protected:
  // Declared before fs_ and so destroyed after it: the directory outlives the platform that works
  // in it. GoogleTest builds a new fixture for each test, so no rule or record carries over.
  TempDir dir_{"kelmot-fault"};
  FaultPlatform fs_;
};

TEST_F(FaultPlatformTest, CopyFailsByPrefixAndRecordsEveryCall) {
  std::string a = dir_.Write("a", "A");
  dir_.MakeDir("full");
  dir_.MakeDir("ok");
  fs_.Inject({.op = FaultOp::kCopyFile,
              .error = fs_.Code(ErrorKind::kDiskFull),
              .path_prefix = dir_.Path("full/")});
  EXPECT_EQ(fs_.CopyFileAt(dir_.Path(""), dir_.Path("full/"), "a"), fs_.Code(ErrorKind::kDiskFull));
  EXPECT_EQ(fs_.CopyFileAt(dir_.Path(""), dir_.Path("ok/"), "a"), 0);
  // There is no file "b", yet the answer is the injected code: the rule decides before the base
  // platform looks at the source.
  EXPECT_EQ(fs_.CopyFileAt(dir_.Path(""), dir_.Path("full/"), "b"), fs_.Code(ErrorKind::kDiskFull));
  EXPECT_FALSE(fs_.PathExists(dir_.Path("full/a")));  // a failed call is not forwarded
  EXPECT_EQ(dir_.Read("ok/a"), "A");
  EXPECT_EQ(fs_.copies(), (std::vector<FaultPlatform::CopyCall>{
                              {a, dir_.Path("full/a"), fs_.Code(ErrorKind::kDiskFull)},
                              {a, dir_.Path("ok/a"), 0},
                              {dir_.Path("b"), dir_.Path("full/b"), fs_.Code(ErrorKind::kDiskFull)},
                          }));
  EXPECT_EQ(fs_.Copied(), (FaultPlatform::Pairs{{a, dir_.Path("ok/a")}}));
}

TEST_F(FaultPlatformTest, SkipAndTimesChooseWhichCallsFail) {
  dir_.Write("a", "A");
  dir_.MakeDir("out");
  const int fail = fs_.Code(ErrorKind::kNotSupported);
  // Call 1 is skipped (seen 1). Calls 2 and 3 fail and bring `failed` to 2, which equals `times`,
  // so calls 4 and 5 pass.
  fs_.Inject({.op = FaultOp::kCopyFile, .error = fail, .skip = 1, .times = 2});
  std::vector<int> results;
  for (int i = 0; i < 5; ++i) {
    results.push_back(fs_.CopyFileAt(dir_.Path(""), dir_.Path("out/"), "a"));
  }
  EXPECT_EQ(results, (std::vector<int>{0, fail, fail, 0, 0}));
}

TEST_F(FaultPlatformTest, DeleteFailsOnceThenPasses) {
  std::string a = dir_.Write("a", "A");
  fs_.FailNext(FaultOp::kDeleteFile, fs_.Code(ErrorKind::kAccessDenied));
  EXPECT_EQ(fs_.DeleteFileAt(dir_.Path(""), "a"), fs_.Code(ErrorKind::kAccessDenied));
  EXPECT_TRUE(fs_.FileExists(a));
  // The rule is still in the list, but its single failure is used up.
  EXPECT_EQ(fs_.DeleteFileAt(dir_.Path(""), "a"), 0);
  EXPECT_EQ(fs_.deletes(), (std::vector<FaultPlatform::PathCall>{
                               {a, fs_.Code(ErrorKind::kAccessDenied)}, {a, 0}}));
  EXPECT_EQ(fs_.Deleted(), std::vector<std::string>{a});
}

TEST_F(FaultPlatformTest, AtomicFileFailuresLeaveTheOldFile) {
  std::string set = dir_.Write("set.kvt", "old");
  // The first case gets no file, so its code comes from NewAtomicFile. In the second, the first
  // Append passes through the skip and the second fails; in the third, only Commit fails.
  const struct {
    const char* what;
    Fault fault;
  } cases[] = {
      {"open", {.op = FaultOp::kNewAtomicFile, .error = fs_.Code(ErrorKind::kAccessDenied)}},
      {"second append",
       {.op = FaultOp::kWriteAppend, .error = fs_.Code(ErrorKind::kDiskFull), .skip = 1}},
      {"commit", {.op = FaultOp::kWriteCommit, .error = fs_.Code(ErrorKind::kNotSupported)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The rules have no limit on `times`, so the "open" rule left in place would fail the opening
    // in the later cases too.
    fs_.ClearFaults();
    fs_.Inject(c.fault);
    int error = 0;
    auto file = fs_.NewAtomicFile(set, &error);
    if (file) {
      file->Append("new 1");
      file->Append("new 2");
      // The results of Append can be ignored, because Commit repeats the code of an earlier
      // injected failure.
      error = file->Commit();
      file.reset();
    }
    EXPECT_EQ(error, c.fault.error);
    EXPECT_EQ(dir_.Read("set.kvt"), "old");
    EXPECT_EQ(dir_.Names(), std::vector<std::string>{"set.kvt"});  // no temporary file left
  }
  EXPECT_TRUE(fs_.committed().empty());

  fs_.ClearFaults();
  int error = 0;
  auto file = fs_.NewAtomicFile(set, &error);
  ASSERT_TRUE(file);
  file->Append("new");
  EXPECT_EQ(file->Commit(), 0);
  EXPECT_EQ(dir_.Read("set.kvt"), "new");
  EXPECT_EQ(fs_.committed(), std::vector<std::string>{set});
}

TEST_F(FaultPlatformTest, RecordsOtherChanges) {
  std::string log = dir_.Path("vordan.log");
  fs_.FailNext(FaultOp::kAppendToFile, fs_.Code(ErrorKind::kDiskFull));
  EXPECT_EQ(fs_.AppendToFile(log, "x", true), fs_.Code(ErrorKind::kDiskFull));
  // Although `create` is true, no log appears, because the failed call was not forwarded.
  EXPECT_FALSE(fs_.PathExists(log));
  EXPECT_EQ(fs_.AppendToFile(log, "x", true), 0);
  EXPECT_EQ(fs_.appends(), (std::vector<FaultPlatform::PathCall>{
                               {log, fs_.Code(ErrorKind::kDiskFull)}, {log, 0}}));

  EXPECT_EQ(fs_.MakeDirectories(dir_.Path(""), Native("d/e"), ""), 0);
  EXPECT_TRUE(fs_.DirectoryExists(dir_.Path("d/e")));
  EXPECT_EQ(fs_.ensured_directories(), std::vector<std::string>{dir_.Path("d/e")});

  EXPECT_EQ(fs_.SetAttributes(dir_.Path(""), "vordan.log", kAttrReadOnly), 0);
  EXPECT_EQ(fs_.attribute_sets(), (std::vector<FaultPlatform::AttrCall>{{log, kAttrReadOnly, 0}}));

  int error = 0;
  auto list = fs_.NewTruncatedFile(dir_.Path("list1.lst"), &error);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->Commit(), 0);
  EXPECT_EQ(fs_.truncated(), std::vector<std::string>{dir_.Path("list1.lst")});
  // The Commit above succeeded, but only atomic files are entered in committed().
  EXPECT_TRUE(fs_.committed().empty());

  fs_.ClearRecords();
  EXPECT_TRUE(fs_.appends().empty());
  EXPECT_TRUE(fs_.ensured_directories().empty());
}

TEST_F(FaultPlatformTest, ScopedPlatformInstallsAndRestores) {
  Platform* before = &Sys();
  {
    // The inner block ends the object's lifetime, so the check after it sees what the destructor
    // put back.
    ScopedPlatform use(&fs_);
    EXPECT_EQ(&Sys(), &fs_);
  }
  EXPECT_EQ(&Sys(), before);
}

}  // namespace
}  // namespace kelmot::test
