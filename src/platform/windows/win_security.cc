// Access rights: a file's security descriptor (owner, group, access list and
// audit list), read from one file and written to another through open
// handles, so that what was checked is what is read or changed.
#include <memory>
#include <string>
#include <vector>

#include "platform/windows/win_internal.h"

namespace kelmot::win {

namespace {

// Owner, group, access list and audit list.
constexpr SECURITY_INFORMATION kAllParts = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                           DACL_SECURITY_INFORMATION | SACL_SECURITY_INFORMATION;

// A self-relative security descriptor, as the system delivers it.
class WinSecurityInfo : public SecurityInfo {
 public:
  std::vector<unsigned char> descriptor;
};

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

int WindowsPlatform::GetSecurity(const std::string& root, const std::string& key,
                                 std::unique_ptr<SecurityInfo>* info) {
  std::string_view dir, name;
  SplitKey(key, &dir, &name);
  FolderWalk walk(root, dir);
  if (walk.error() != 0) return Code(walk.error());
  // Reading, a link in the last place stands for its file. The audit list is
  // handed out only under the security privilege; without it the open fails
  // with the system's answer, for every file.
  Handle h(CreateFileW(SystemPath(walk.path() + Widen(name)).c_str(),
                       READ_CONTROL | ACCESS_SYSTEM_SECURITY, kShareAll, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.ok()) return Code(GetLastError());
  auto read = std::make_unique<WinSecurityInfo>();
  // Asked for its size first; a descriptor that grew between the calls is
  // asked for again.
  DWORD needed = 0;
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (GetKernelObjectSecurity(h.get(), kAllParts, read->descriptor.data(),
                                static_cast<DWORD>(read->descriptor.size()), &needed)) {
      *info = std::move(read);
      return 0;
    }
    DWORD error = GetLastError();
    if (error != ERROR_INSUFFICIENT_BUFFER && error != ERROR_BUFFER_OVERFLOW) return Code(error);
    read->descriptor.resize(needed);
  }
  return Code(ERROR_INSUFFICIENT_BUFFER);
}

int WindowsPlatform::SetSecurity(const std::string& root, const std::string& key,
                                 const SecurityInfo& info) {
  const auto* descriptor = dynamic_cast<const WinSecurityInfo*>(&info);
  if (descriptor == nullptr || descriptor->descriptor.empty()) {
    return Code(ERROR_INVALID_SECURITY_DESCR);
  }
  std::string_view dir, name;
  SplitKey(key, &dir, &name);
  FolderWalk walk(root, dir);
  if (walk.error() != 0) return Code(walk.error());
  // The entry itself: a link in the last place is never changed.
  Handle h(CreateFileW(SystemPath(walk.path() + Widen(name)).c_str(),
                       WRITE_DAC | WRITE_OWNER | ACCESS_SYSTEM_SECURITY | FILE_READ_ATTRIBUTES,
                       kShareAll, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h.ok()) return Code(GetLastError());
  HandleInfo leaf;
  DWORD error = QueryHandleInfo(h.get(), &leaf);
  if (error != 0) return Code(error);
  if (IsLinkReparse(leaf.attributes, leaf.tag)) return Code(kLinkCode);
  auto* sd = const_cast<unsigned char*>(descriptor->descriptor.data());
  if (!SetKernelObjectSecurity(h.get(), kAllParts, reinterpret_cast<PSECURITY_DESCRIPTOR>(sd))) {
    return Code(GetLastError());
  }
  return 0;
}

}  // namespace kelmot::win
