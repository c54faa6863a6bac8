// Making what the copies wrote durable: one syncfs per file system.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "platform/posix/posix_internal.h"

namespace kelmot::posix {

namespace {

// Each file system by one descriptor opened before the first copy into it:
// syncfs reports a write-back failure to every descriptor that was open when
// it happened, so one opened only at the save could miss a failure that the
// system's own write-back met before.
class PosixWriteTargets : public WriteTargets {
 public:
  ~PosixWriteTargets() override {
    for (const Target& target : targets_) {
      if (target.fd >= 0) close(target.fd);
    }
  }

  int Add(const std::string& root) override {
    int fd = OpenRetrying(AT_FDCWD, root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) != 0) {
      close(fd);
      fd = -1;
    }
    // A root that cannot be read (write and search rights only) is flushed
    // with everything else: sync() reaches it but reports nothing.
    const dev_t device = fd >= 0 ? st.st_dev : 0;
    for (size_t i = 0; i < targets_.size(); ++i) {
      if ((targets_[i].fd >= 0) == (fd >= 0) && targets_[i].device == device) {
        if (fd >= 0) close(fd);
        return static_cast<int>(i);
      }
    }
    targets_.push_back({fd, device});
    return static_cast<int>(targets_.size() - 1);
  }

  int Sync(int fs) override {
    if (fs < 0 || static_cast<size_t>(fs) >= targets_.size()) return EINVAL;
    const Target& target = targets_[static_cast<size_t>(fs)];
    if (target.fd < 0) {
      sync();
      return 0;
    }
    return syncfs(target.fd) == 0 ? 0 : errno;
  }

 private:
  struct Target {
    int fd;
    dev_t device;
  };
  std::vector<Target> targets_;
};

}  // namespace

std::unique_ptr<WriteTargets> PosixPlatform::NewWriteTargets() {
  return std::make_unique<PosixWriteTargets>();
}

}  // namespace kelmot::posix
