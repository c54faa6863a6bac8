// The loader and the saver on real files: atomic replacement, permission bits,
// failures part-way through a save, a set file that cannot be read.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "backupset/backupset.h"
#include "backupset/set_file.h"
#include "console/console.h"
#include "platform/platform.h"
#include "run/run_state.h"
#include "support/fault_platform.h"
#include "support/key_rule_scope.h"
#include "support/path_rule_scope.h"
#include "support/temp_dir.h"

namespace kelmot {
namespace {

using test::FaultOp;
using test::FaultPlatform;
using test::ScopedPlatform;

// Each test works in a temporary folder of its own, with FaultPlatform in place so that chosen
// file operations can be made to fail. use_ is declared after platform_, so it is built later and
// destroyed earlier than the object it points to.
class SetFileDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetRunState();
    SetFileName = dir_.Path("arch01.kvt");
    SetConsoleCaptureForTest(&console_);
  }
  void TearDown() override {
    // Ends the capture before console_, which it points to, is destroyed with the fixture.
    SetConsoleCaptureForTest(nullptr);
    ResetRunState();
  }

  static void Write(const std::string& path, const std::string& text) {
    // The unnamed stream is closed at the end of the statement, so the text is in the file before
    // the caller goes on; binary mode keeps CR LF as written on Windows.
    std::ofstream(test::FsPath(path), std::ios::binary) << text;
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(test::FsPath(path), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    std::error_code ec;
    // With an error code given, a folder that cannot be opened yields no names instead of
    // throwing.
    for (const auto& entry : std::filesystem::directory_iterator(test::FsPath(dir_.path()), ec)) {
      std::u8string name = entry.path().filename().u8string();
      names.emplace_back(name.begin(), name.end());
    }
    return names;
  }

  test::TempDir dir_{"kelmot_set_file"};
  // Keys as the POSIX rules see them, on every system.
  test::PathRuleScope posix_paths_{PathStyle::kPosix};
  test::KeyRuleScope exact_keys_{KeyIdentity::kExactBytes};
  std::string console_;
  FaultPlatform platform_;
  ScopedPlatform use_{&platform_};
};

const char kSetText[] =
    "[List0]\r\n*source=/data/\r\n*destination=/backup/\r\n*adestination=\r\n"
    "a.txt | 1 | 2 | 32\r\nsub/B.txt | 3 | 4 | 33\r\n";

TEST_F(SetFileDiskTest, SaveReplacesTheFileKeepingItsPermissionBits) {
  // sub/b.TXT differs from sub/B.txt in case alone: under the exact-bytes rule both stay, "B"
  // (0x42) sorted before "b" (0x62).
  Write(SetFileName, std::string(kSetText) + "sub/b.TXT | 5 | 6 | 32\r\n");
#ifndef _WIN32
  ASSERT_EQ(chmod(SetFileName.c_str(), 0640), 0);
#endif
  LoadSet();
  SaveSet();
  EXPECT_EQ(Read(SetFileName),
            "[List0]\r\n*source=/data/\r\n*destination=/backup/\r\n*adestination=\r\n"
            "a.txt | 1 | 2 | 32\r\nsub/B.txt | 3 | 4 | 33\r\nsub/b.TXT | 5 | 6 | 32\r\n");
#ifndef _WIN32
  struct stat st {};
  ASSERT_EQ(stat(SetFileName.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
#endif
  EXPECT_EQ(Names(), std::vector<std::string>{"arch01.kvt"});
  EXPECT_EQ(console_, "");
}

TEST_F(SetFileDiskTest, FailedSaveLeavesTheOldFileAndNoTemporaryFile) {
  for (FaultOp op : {FaultOp::kNewAtomicFile, FaultOp::kWriteAppend, FaultOp::kWriteCommit}) {
    Write(SetFileName, kSetText);
    LoadSet();
    // Makes the set differ from the file: without it a save that went through would write the same
    // bytes and the check below could not tell.
    TheSet.Pair(0).source = "/elsewhere/";
    console_.clear();
    platform_.FailNext(op, platform_.Code(ErrorKind::kDiskFull));
    SaveSet();
    EXPECT_EQ(Read(SetFileName), kSetText) << static_cast<int>(op);
    EXPECT_EQ(Names(), std::vector<std::string>{"arch01.kvt"}) << static_cast<int>(op);
    EXPECT_EQ(console_, "error open .kvt file " + SetFileName + "\r\n") << static_cast<int>(op);
  }
}

TEST_F(SetFileDiskTest, SaveIntoAMissingDirectoryFails) {
  SetFileName = dir_.Path("missing/arch01.kvt");
  SaveSet();
  EXPECT_EQ(console_, "error open .kvt file " + SetFileName + "\r\n");
  // A save that created the missing folder would leave an entry here.
  EXPECT_TRUE(Names().empty());
}

TEST_F(SetFileDiskTest, DirectoryUnderTheSetFileNameIsUnreadable) {
  ASSERT_TRUE(std::filesystem::create_directory(test::FsPath(SetFileName)));
  LoadSet();
  EXPECT_TRUE(SetFileUnreadable());
  EXPECT_EQ(TheSet.Count(), 0);
  EXPECT_EQ(console_, "error open .kvt file " + SetFileName + "\r\n");
}

TEST_F(SetFileDiskTest, MissingSetFileIsNotMarkedUnreadable) {
  LoadSet();
  // Nothing stands under the name, so there is nothing to protect and the end-of-run save may
  // create the file.
  EXPECT_FALSE(SetFileUnreadable());
  EXPECT_EQ(TheSet.Count(), 0);
}

#ifndef _WIN32
// Permission bits: POSIX only. Root reads any file, so as root the load runs
// in a child process that has given up root for user and group 65534.
TEST_F(SetFileDiskTest, FileWithoutReadPermissionIsUnreadable) {
  Write(SetFileName, kSetText);
  ASSERT_EQ(chmod(SetFileName.c_str(), 0200), 0);
  auto load_fails = [] {
    LoadSet();
    return SetFileUnreadable() && TheSet.Count() == 0;
  };
  if (geteuid() != 0) {
    EXPECT_TRUE(load_fails());
    return;
  }
  // The folder open to everyone, the file readable by nobody but its owner.
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  constexpr uid_t kNobody = 65534;
  // The ids are dropped in a child process, so the test process stays root. Groups go first, then
  // the group id, then the user id, since a process that has given up root may no longer change
  // the other two. _Exit() ends the child at once, without exit handlers or destructors.
  EXPECT_EXIT(
      {
        bool dropped = setgroups(0, nullptr) == 0 && setresgid(kNobody, kNobody, kNobody) == 0 &&
                       setresuid(kNobody, kNobody, kNobody) == 0;
        std::_Exit(dropped && load_fails() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}
#endif

// The run's lock on the set file, as a second run would try to take it.
bool LockedElsewhere(const std::string& path) {
  bool busy = false;
  int error = 0;
  // A lock that is got here is let go on return, so asking does not leave the file locked.
  std::unique_ptr<FileLock> other = Sys().LockFile(path, &busy, &error);
  return busy;
}

TEST_F(SetFileDiskTest, CheckpointSavesTheListsAsTheyStandAndTheLockSurvivesTheSave) {
  std::unique_ptr<Platform> posix = NewDefaultPlatform();
  // Locks and the file swap are to be the system's own here, so the default platform takes the
  // fixture's place until the test ends.
  ScopedPlatform real(posix.get());
  Write(SetFileName, kSetText);
  bool busy = false;
  int error = 0;
  std::unique_ptr<FileLock> lock = Sys().LockFile(SetFileName, &busy, &error);
  ASSERT_NE(lock, nullptr) << error;
  EXPECT_TRUE(LockedElsewhere(SetFileName));
  LoadSet();
  filerec& list = *TheSet.Pair(0).dstfiles;
  list.Add("c.txt", list.NewRecord({7, 8, 32, 0}));
  const std::string with_c =
      "[List0]\r\n*source=/data/\r\n*destination=/backup/\r\n*adestination=\r\n"
      "a.txt | 1 | 2 | 32\r\nc.txt | 7 | 8 | 32\r\nsub/B.txt | 3 | 4 | 33\r\n";

  struct Case {
    const char* what;
    int32_t seconds;
    bool compare_only;
    bool saved;
  };
  // The case that saves comes last, as the others expect the untouched text. With 0 seconds the
  // first Checkpoint() is due at once, because StartCheckpoints() sets the last cost to zero; -1
  // and compare-only leave g_active false from the start.
  const Case cases[] = {
      {"interval not reached", 3600, false, false},
      {"never", -1, false, false},
      {"compare only", 0, true, false},
      {"due", 0, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CheckpointSeconds = c.seconds;
    CompareOnly = c.compare_only;
    StartCheckpoints();
    Checkpoint();
    StopCheckpoints();
    EXPECT_EQ(Read(SetFileName), c.saved ? with_c : kSetText);
  }
  EXPECT_EQ(console_, "");
  // The save put a new file under the name; it is locked as the old one was,
  // until the run lets it go.
  EXPECT_TRUE(LockedElsewhere(SetFileName));
  lock.reset();
  EXPECT_FALSE(LockedElsewhere(SetFileName));
}

TEST_F(SetFileDiskTest, NoCheckpointAfterAFailedSave) {
  Write(SetFileName, kSetText);
  LoadSet();
  CheckpointSeconds = 0;
  StartCheckpoints();
  platform_.FailNext(FaultOp::kNewAtomicFile, platform_.Code(ErrorKind::kDiskFull));
  Checkpoint();
  EXPECT_EQ(console_, "error open .kvt file " + SetFileName + "\r\n");
  // A second save would bring this path into the file; the failed one has cleared g_active, so
  // Checkpoint() returns at its first line.
  TheSet.Pair(0).source = "/elsewhere/";
  Checkpoint();
  StopCheckpoints();
  EXPECT_EQ(Read(SetFileName), kSetText);
  EXPECT_TRUE(RunFailed());
}

}  // namespace
}  // namespace kelmot
