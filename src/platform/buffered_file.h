// A sequential file that serves small reads from one large block; each backend
// supplies only the system read (ReadSome).
#ifndef KELMOT_PLATFORM_BUFFERED_FILE_H_
#define KELMOT_PLATFORM_BUFFERED_FILE_H_

#include <algorithm>
#include <cstddef>
#include <memory>

#include "platform/platform.h"

namespace kelmot {

class BufferedSequentialFile : public SequentialFile {
 public:
  static constexpr size_t kBlock = 64 * 1024;

  long Read(char* buf, size_t n, int* error) override {
    if (n == 0) return 0;
    if (start_ == end_) {
      // Large requests go straight to the caller's buffer; small ones are
      // served from one large read.
      if (n >= kBlock) return ReadSome(buf, n, error);
      if (!buffer_) buffer_ = std::make_unique<char[]>(kBlock);
      long got = ReadSome(buffer_.get(), kBlock, error);
      if (got <= 0) return got;
      start_ = 0;
      end_ = static_cast<size_t>(got);
    }
    size_t take = std::min(n, end_ - start_);
    std::copy(buffer_.get() + start_, buffer_.get() + start_ + take, buf);
    start_ += take;
    return static_cast<long>(take);
  }

 protected:
  // One read from the system into buf: the bytes read, 0 at the end of the
  // file, or -1 with *error set.
  virtual long ReadSome(char* buf, size_t n, int* error) = 0;

 private:
  std::unique_ptr<char[]> buffer_;
  size_t start_ = 0;
  size_t end_ = 0;
};

}  // namespace kelmot

#endif  // KELMOT_PLATFORM_BUFFERED_FILE_H_
