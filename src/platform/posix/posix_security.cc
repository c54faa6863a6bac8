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

int PosixPlatform::GetSecurity(const std::string& path, SecurityInfo* info) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return errno;
  info->uid = st.st_uid;
  info->gid = st.st_gid;
  info->mode = st.st_mode & 07777;
  info->has_acl = false;
  info->acl.clear();
  for (;;) {
    ssize_t size = getxattr(path.c_str(), kAclAttribute, nullptr, 0);
    if (size < 0) return NoAcl(errno) ? 0 : errno;
    std::string acl(static_cast<size_t>(size), '\0');
    ssize_t got = getxattr(path.c_str(), kAclAttribute, acl.data(), acl.size());
    if (got < 0) {
      if (errno == ERANGE) continue;  // grew between the two calls
      return NoAcl(errno) ? 0 : errno;
    }
    acl.resize(static_cast<size_t>(got));
    info->has_acl = true;
    info->acl = std::move(acl);
    return 0;
  }
}

int PosixPlatform::SetSecurity(const std::string& path, const SecurityInfo& info) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return errno;
  // Every part is attempted; the first failure is the answer.
  int error = 0;
  if ((st.st_uid != info.uid || st.st_gid != info.gid) &&
      chown(path.c_str(), info.uid, info.gid) != 0) {
    error = errno;  // EPERM unless the process may give files away
  }
  // After chown, which may have cleared set-user-ID and set-group-ID bits.
  if (chmod(path.c_str(), info.mode & 07777) != 0 && error == 0) error = errno;
  if (info.has_acl) {
    if (setxattr(path.c_str(), kAclAttribute, info.acl.data(), info.acl.size(), 0) != 0 &&
        error == 0) {
      error = errno;
    }
  } else if (removexattr(path.c_str(), kAclAttribute) != 0 && !NoAcl(errno) && error == 0) {
    error = errno;
  }
  return error;
}

}  // namespace kelmot::posix
