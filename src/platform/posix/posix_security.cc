// Access rights: owner, group, permission bits and the POSIX access-control
// list, which the file system keeps in an extended attribute.
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/posix/posix_internal.h"

namespace kelmot::posix {

namespace {

constexpr char kAclAttribute[] = "system.posix_acl_access";
constexpr char kDefaultAclAttribute[] = "system.posix_acl_default";

bool NoAcl(int error) {
  return error == ENODATA || error == ENOTSUP || error == EOPNOTSUPP;
}

}  // namespace

namespace {

// An access-control list of an open file, through its descriptor or, for a
// path-only descriptor, through its /proc name.
ssize_t GetAcl(const Leaf& leaf, const char* attribute, char* buffer, size_t size) {
  return leaf.path_only() ? getxattr(leaf.ProcPath().c_str(), attribute, buffer, size)
                          : fgetxattr(leaf.fd(), attribute, buffer, size);
}

// Reads the list `attribute` into *acl: 0 with *present telling whether the
// file has one, or an errno value.
int ReadAcl(const Leaf& leaf, const char* attribute, bool* present, std::string* acl) {
  *present = false;
  acl->clear();
  for (;;) {
    ssize_t size = GetAcl(leaf, attribute, nullptr, 0);
    if (size < 0) return NoAcl(errno) ? 0 : errno;
    acl->assign(static_cast<size_t>(size), '\0');
    ssize_t got = GetAcl(leaf, attribute, acl->data(), acl->size());
    if (got < 0) {
      if (errno == ERANGE) continue;  // grew between the two calls
      acl->clear();
      return NoAcl(errno) ? 0 : errno;
    }
    acl->resize(static_cast<size_t>(got));
    *present = true;
    return 0;
  }
}

// Sets or removes the list `attribute`: 0 or an errno value.
int WriteAcl(const Leaf& leaf, const std::string& path, const char* attribute, bool present,
             const std::string& acl) {
  const bool by_path = leaf.path_only();
  int result;
  if (present) {
    result = by_path ? setxattr(path.c_str(), attribute, acl.data(), acl.size(), 0)
                     : fsetxattr(leaf.fd(), attribute, acl.data(), acl.size(), 0);
    return result == 0 ? 0 : errno;
  }
  result = by_path ? removexattr(path.c_str(), attribute) : fremovexattr(leaf.fd(), attribute);
  return result == 0 || NoAcl(errno) ? 0 : errno;
}

}  // namespace

int PosixPlatform::GetSecurity(const std::string& root, const std::string& key,
                               std::unique_ptr<SecurityInfo>* result) {
  // A source that is a link to a file is read as that file.
  Leaf leaf(root, key, /*follow=*/true);
  if (leaf.error() != 0) return leaf.error();
  const struct stat& st = leaf.st();
  auto info = std::make_unique<PosixSecurity>();
  info->uid = st.st_uid;
  info->gid = st.st_gid;
  info->mode = st.st_mode & 07777;
  if (int error = ReadAcl(leaf, kAclAttribute, &info->has_acl, &info->acl)) return error;
  if (S_ISDIR(st.st_mode)) {
    bool present = false;
    if (int error = ReadAcl(leaf, kDefaultAclAttribute, &present, &info->default_acl)) {
      return error;
    }
  }
  *result = std::move(info);
  return 0;
}

int PosixPlatform::SetSecurity(const std::string& root, const std::string& key,
                               const SecurityInfo& opaque) {
  // Only this backend's GetSecurity makes the rights it is given.
  const auto& info = static_cast<const PosixSecurity&>(opaque);
  Leaf leaf(root, key, /*follow=*/false);
  if (leaf.error() != 0) return leaf.error();
  const struct stat& st = leaf.st();
  const bool by_path = leaf.path_only();
  const std::string path = by_path ? leaf.ProcPath() : std::string();
  // Every part is attempted; the first failure is the answer.
  int error = 0;
  if (st.st_uid != info.uid || st.st_gid != info.gid) {
    int result =
        by_path ? chown(path.c_str(), info.uid, info.gid) : fchown(leaf.fd(), info.uid, info.gid);
    if (result != 0) error = errno;  // EPERM unless the process may give files away
  }
  // After chown, which may have cleared set-user-ID and set-group-ID bits.
  int result =
      by_path ? chmod(path.c_str(), info.mode & 07777) : fchmod(leaf.fd(), info.mode & 07777);
  if (result != 0 && error == 0) error = errno;
  result = WriteAcl(leaf, path, kAclAttribute, info.has_acl, info.acl);
  if (result != 0 && error == 0) error = result;
  // Only a folder has a default list (a file's copy never gets one).
  if (S_ISDIR(st.st_mode)) {
    result =
        WriteAcl(leaf, path, kDefaultAclAttribute, !info.default_acl.empty(), info.default_acl);
    if (result != 0 && error == 0) error = result;
  }
  return error;
}

}  // namespace kelmot::posix
