// What a copy keeps besides the data, on real files: extended attributes of
// the user namespace, and with /n the access rights of the folders it makes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "e2e/e2e_util.h"
#include "support/run_binary.h"

namespace kelmot::test {
namespace {

// The raw value of an extended attribute, or "-" when the file has none.
std::string Attribute(const std::string& path, const char* name) {
  char buffer[1024];
  ssize_t n = getxattr(path.c_str(), name, buffer, sizeof buffer);
  return n < 0 ? std::string("-") : std::string(buffer, static_cast<size_t>(n));
}

// Runs setfacl; false when it failed (no ACLs on this file system).
bool SetFacl(const std::string& args) {
  return std::system(("setfacl " + args + " 2>/dev/null").c_str()) == 0;
}

TEST(AttributesE2eTest, UserAttributesGoWithEveryCopy) {
  KelmotSandbox box;
  WriteFile(box.Path("src/sub/a.txt"), "alpha");
  WriteFile(box.Path("src/b.txt"), "bravo");
  const std::string a = box.Path("src/sub/a.txt");
  if (setxattr(a.c_str(), "user.comment", "kept", 4, 0) != 0) {
    GTEST_SKIP() << "no user attributes here: " << strerror(errno);
  }
  ASSERT_EQ(setxattr(a.c_str(), "user.empty", "", 0, 0), 0);
  // An older copy's attribute that the source no longer has goes with it.
  WriteFile(box.Path("dst/b.txt"), "old");
  const std::string b = box.Path("dst/b.txt");
  ASSERT_EQ(setxattr(b.c_str(), "user.stale", "x", 1, 0), 0);
  WriteFile(box.Path("set.kvt"), OnePairSet(box.Path("src"), box.Path("dst")));

  RunResult r = box.Run({"b", "set.kvt"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(Attribute(box.Path("dst/sub/a.txt"), "user.comment"), "kept");
  EXPECT_EQ(Attribute(box.Path("dst/sub/a.txt"), "user.empty"), "");
  EXPECT_EQ(ReadFile(b), "bravo");
  EXPECT_EQ(Attribute(b, "user.stale"), "-");
}

TEST(AttributesE2eTest, FoldersACopyMakesTakeTheirRightsWithAccessCopied) {
  KelmotSandbox box;
  WriteFile(box.Path("src/shared/inner/f.txt"), "f");
  WriteFile(box.Path("src/plain/g.txt"), "g");
  const std::string shared = box.Path("src/shared");
  const std::string inner = box.Path("src/shared/inner");
  if (!SetFacl("-m u:65534:rx " + shared) || !SetFacl("-d -m u:65534:rwx " + shared) ||
      !SetFacl("-m g:65534:r " + inner)) {
    GTEST_SKIP() << "no POSIX ACLs here";
  }
  // Folders without write access: the copies inside must still be made.
  ASSERT_EQ(chmod(inner.c_str(), 0555), 0);
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(shared.c_str(), 4321, 8765), 0);
  }
  WriteFile(box.Path("set.kvt"), OnePairSet(box.Path("src"), box.Path("dst")));

  RunResult r = box.Run({"b", "set.kvt", "/n"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(ReadFile(box.Path("dst/shared/inner/f.txt")), "f");
  for (const char* folder : {"shared", "shared/inner", "plain"}) {
    SCOPED_TRACE(folder);
    const std::string from = box.Path(std::string("src/") + folder);
    const std::string to = box.Path(std::string("dst/") + folder);
    for (const char* name : {"system.posix_acl_access", "system.posix_acl_default"}) {
      EXPECT_EQ(Attribute(to, name), Attribute(from, name)) << name;
    }
    struct stat want {
    }, got{};
    ASSERT_EQ(stat(from.c_str(), &want), 0);
    ASSERT_EQ(stat(to.c_str(), &got), 0);
    EXPECT_EQ(got.st_mode & 07777, want.st_mode & 07777);
    if (root) {
      EXPECT_EQ(got.st_uid, want.st_uid);
      EXPECT_EQ(got.st_gid, want.st_gid);
    }
  }
  EXPECT_NE(Attribute(box.Path("dst/shared"), "system.posix_acl_default"), "-");
}

}  // namespace
}  // namespace kelmot::test
