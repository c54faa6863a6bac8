/*
 * Checks that access rights read from one file with GetSecurity can be put on another with
 * SetSecurity, then asks the kernel itself, through stat and getxattr, what the target holds.
 * Source and target start with different modes, so a call that did nothing would show. Where the
 * outcome depends on the process or the file system, the test branches on the effective user or
 * skips.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "platform/posix/posix_internal.h"
#include "platform/posix/posix_test_dir.h"

namespace kelmot::posix {
namespace {

constexpr char kAcl[] = "system.posix_acl_access";

// The kernel's binary form of an access ACL: version 2, then entries of tag,
// permissions and id, little-endian.
std::string AclBlob(uint32_t extra_user) {
  // Five entries of 8 bytes after the 4-byte version make 44 bytes. The numbers are appended in
  // the host's byte order, so the result is little-endian only on a little-endian machine.
  std::string blob;
  auto put16 = [&](uint16_t v) { blob.append(reinterpret_cast<const char*>(&v), 2); };
  auto put32 = [&](uint32_t v) { blob.append(reinterpret_cast<const char*>(&v), 4); };
  auto entry = [&](uint16_t tag, uint16_t perm, uint32_t id) {
    put16(tag);
    put16(perm);
    put32(id);
  };
  put32(2);
  entry(0x01, 6, 0xFFFFFFFF);  // owner rw
  entry(0x02, 4, extra_user);  // one more user r
  entry(0x04, 4, 0xFFFFFFFF);  // group r
  entry(0x10, 4, 0xFFFFFFFF);  // mask r
  entry(0x20, 0, 0xFFFFFFFF);  // others nothing
  return blob;
}

// A failed read also gives an empty string, so "no list" and "could not read" look the same to the
// caller.
std::string AclOf(const std::string& path) {
  char buffer[512];
  ssize_t n = getxattr(path.c_str(), kAcl, buffer, sizeof buffer);
  return n < 0 ? std::string() : std::string(buffer, n);
}

class PosixSecurityTest : public ::testing::Test {
 protected:
  TestDir dir_;
  // Built from dir_, so it must stay declared after it: members are initialized in declaration
  // order.
  std::string root_ = dir_.Path("");
  std::unique_ptr<Platform> platform_ = NewDefaultPlatform();
};

TEST_F(PosixSecurityTest, CopiesModeAndOwnerWherePermitted) {
  std::string from = dir_.Write("from", "x", 0640);
  std::string to = dir_.Write("to", "y", 0606);
  std::unique_ptr<SecurityInfo> got;
  ASSERT_EQ(platform_->GetSecurity(root_, "from", &got), 0);
  // A copy, so that the owner and mode can be altered below before it is passed back.
  PosixSecurity info = static_cast<PosixSecurity&>(*got);
  EXPECT_EQ(info.uid, geteuid());
  EXPECT_EQ(info.mode, 0640u);
  EXPECT_FALSE(info.has_acl);
  ASSERT_EQ(platform_->SetSecurity(root_, "to", info), 0);
  struct stat st {};
  ASSERT_EQ(stat(to.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // Another owner: root may give the file away, anyone else is refused (and
  // the mode is set all the same).
  info.uid = 4321;
  info.gid = 8765;
  info.mode = 0604;
  // SetSecurity goes on to chmod after a refused chown and returns the first failure, so EPERM and
  // the new mode 0604 appear together.
  int error = platform_->SetSecurity(root_, "to", info);
  ASSERT_EQ(stat(to.c_str(), &st), 0);
  if (geteuid() == 0) {
    EXPECT_EQ(error, 0);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 8765u);
  } else {
    EXPECT_EQ(error, EPERM);
  }
  EXPECT_EQ(st.st_mode & 07777, 0604u);

  EXPECT_EQ(platform_->GetSecurity(root_, "missing", &got), ENOENT);
  EXPECT_EQ(platform_->SetSecurity(root_, "missing", info), ENOENT);
}

TEST_F(PosixSecurityTest, CopiesAndRemovesAccessControlList) {
  std::string from = dir_.Write("from", "x", 0640);
  std::string blob = AclBlob(1234);
  if (setxattr(from.c_str(), kAcl, blob.data(), blob.size(), 0) != 0) {
    GTEST_SKIP() << "no POSIX ACLs here: " << strerror(errno);
  }
  std::string to = dir_.Write("to", "y", 0600);
  std::unique_ptr<SecurityInfo> got;
  ASSERT_EQ(platform_->GetSecurity(root_, "from", &got), 0);
  EXPECT_TRUE(static_cast<PosixSecurity&>(*got).has_acl);
  ASSERT_EQ(platform_->SetSecurity(root_, "to", *got), 0);
  EXPECT_EQ(AclOf(to), AclOf(from));
  // Two failed reads would also compare equal above; this rules that out.
  EXPECT_FALSE(AclOf(to).empty());

  // A source without a list takes it away from the target.
  std::string plain = dir_.Write("plain", "z", 0644);
  ASSERT_EQ(platform_->GetSecurity(root_, "plain", &got), 0);
  EXPECT_FALSE(static_cast<PosixSecurity&>(*got).has_acl);
  ASSERT_EQ(platform_->SetSecurity(root_, "to", *got), 0);
  // The list must be gone, not merely replaced by an empty one of the source's.
  EXPECT_EQ(AclOf(to), "");
  struct stat st {};
  ASSERT_EQ(stat(to.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(PosixSecurityTest, ReadsThroughALinkedSourceButNeverChangesThroughALink) {
  std::string real = dir_.Write("real", "x", 0640);
  std::string outside = dir_.Write("outside", "y", 0600);
  // The relative target is resolved from the link's own folder.
  ASSERT_EQ(symlink("real", dir_.Path("source-link").c_str()), 0);
  ASSERT_EQ(symlink(outside.c_str(), dir_.Path("target-link").c_str()), 0);
  dir_.MakeDir("elsewhere");
  dir_.Write("elsewhere/f", "z", 0600);
  ASSERT_EQ(symlink(dir_.Path("elsewhere").c_str(), dir_.Path("dirlink").c_str()), 0);

  std::unique_ptr<SecurityInfo> got;
  ASSERT_EQ(platform_->GetSecurity(root_, "source-link", &got), 0);
  EXPECT_EQ(static_cast<PosixSecurity&>(*got).mode, 0640u);
  EXPECT_EQ(platform_->SetSecurity(root_, "target-link", *got), ELOOP);
  // Here the link is a folder on the way, not the last name; reading is refused as well, although
  // GetSecurity follows a link in last place.
  EXPECT_EQ(platform_->SetSecurity(root_, "dirlink/f", *got), ELOOP);
  EXPECT_EQ(platform_->GetSecurity(root_, "dirlink/f", &got), ELOOP);
  struct stat st {};
  ASSERT_EQ(stat(outside.c_str(), &st), 0);
  // Had the link been followed, the mode would now be the source's 0640.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(stat(dir_.Path("elsewhere/f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

}  // namespace
}  // namespace kelmot::posix
