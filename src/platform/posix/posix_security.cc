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

bool NoAcl(int error) {
  return error == ENODATA || error == ENOTSUP || error == EOPNOTSUPP;
}

}  // namespace

namespace {

// The access-control list of an open file, through its descriptor or, for a
// path-only descriptor, through its /proc name.
ssize_t GetAcl(const Leaf& leaf, char* buffer, size_t size) {
  return leaf.path_only() ? getxattr(leaf.ProcPath().c_str(), kAclAttribute, buffer, size)
                          : fgetxattr(leaf.fd(), kAclAttribute, buffer, size);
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
  info->has_acl = false;
  info->acl.clear();
  for (;;) {
    ssize_t size = GetAcl(leaf, nullptr, 0);
    if (size < 0) {
      if (!NoAcl(errno)) return errno;
      *result = std::move(info);
      return 0;
    }
    std::string acl(static_cast<size_t>(size), '\0');
    ssize_t got = GetAcl(leaf, acl.data(), acl.size());
    if (got < 0) {
      if (errno == ERANGE) continue;  // grew between the two calls
      if (!NoAcl(errno)) return errno;
      *result = std::move(info);
      return 0;
    }
    acl.resize(static_cast<size_t>(got));
    info->has_acl = true;
    info->acl = std::move(acl);
    *result = std::move(info);
    return 0;
  }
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
  if (info.has_acl) {
    result = by_path ? setxattr(path.c_str(), kAclAttribute, info.acl.data(), info.acl.size(), 0)
                     : fsetxattr(leaf.fd(), kAclAttribute, info.acl.data(), info.acl.size(), 0);
    if (result != 0 && error == 0) error = errno;
  } else {
    result =
        by_path ? removexattr(path.c_str(), kAclAttribute) : fremovexattr(leaf.fd(), kAclAttribute);
    if (result != 0 && !NoAcl(errno) && error == 0) error = errno;
  }
  return error;
}

}  // namespace kelmot::posix
