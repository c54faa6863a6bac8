// Access rights: owner, group, permission bits and the access-control list.
#include <cerrno>

#include "platform/posix/posix_internal.h"

namespace kelmot::posix {

int PosixPlatform::GetSecurity(const std::string&, SecurityInfo*) {
  return ENOSYS;
}
int PosixPlatform::SetSecurity(const std::string&, const SecurityInfo&) {
  return ENOSYS;
}

}  // namespace kelmot::posix
