#include "platform/posix/posix_stream_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>

#include "platform/posix/posix_internal.h"

namespace kelmot::posix {

namespace {

// Direct writes need their memory, their length and the file's offset aligned
// to the device's block; a page is a multiple of every usual one.
constexpr size_t kAlign = 4096;
// One direct write: large enough that the disk streams, small enough that the
// caller and the thread take turns often.
constexpr size_t kDirectBlock = size_t{8} << 20;
// Writes through the page cache are gathered to this size.
constexpr size_t kCachedBlock = 64 * 1024;

int SetDirect(int fd, bool on) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return errno;
  const int wanted = on ? (flags | O_DIRECT) : (flags & ~O_DIRECT);
  if (wanted != flags && fcntl(fd, F_SETFL, wanted) != 0) return errno;
  return 0;
}

}  // namespace

void StreamWriter::Block::operator()(char* p) const {
  std::free(p);
}

StreamWriter::StreamWriter(int fd, uint64_t direct_from) : fd_(fd), direct_from_(direct_from) {}

StreamWriter::~StreamWriter() {
  Close();
}

int StreamWriter::Append(std::string_view data) {
  if (fd_ < 0) return error_ != 0 ? error_ : EBADF;
  if (error_ != 0) return error_;
  appended_ += data.size();
  if (!direct_) {
    if (!direct_tried_ && appended_ >= direct_from_) {
      buffer_.append(data);
      StartDirect();
      return error_;
    }
    if (buffer_.empty() && data.size() >= kCachedBlock) {
      error_ = WriteAll(fd_, data.data(), data.size());  // no copy of a large piece
    } else {
      buffer_.append(data);
      if (buffer_.size() >= kCachedBlock) {
        error_ = WriteAll(fd_, buffer_.data(), buffer_.size());
        buffer_.clear();
      }
    }
    return error_;
  }
  while (!data.empty() && error_ == 0) {
    const size_t take = std::min(data.size(), kDirectBlock - fill_size_);
    std::memcpy(fill_.get() + fill_size_, data.data(), take);
    fill_size_ += take;
    data.remove_prefix(take);
    if (fill_size_ == kDirectBlock) Submit();
  }
  return error_;
}

void StreamWriter::StartDirect() {
  const uint64_t written = appended_ - buffer_.size();
  const uint64_t aligned_end = appended_ / kAlign * kAlign;
  if (aligned_end < written) {
    // The file's offset cannot reach a block boundary yet: later.
    error_ = WriteAll(fd_, buffer_.data(), buffer_.size());
    buffer_.clear();
    return;
  }
  direct_tried_ = true;
  const size_t head = static_cast<size_t>(aligned_end - written);
  error_ = WriteAll(fd_, buffer_.data(), head);
  if (error_ != 0) return;
  const std::string_view rest = std::string_view(buffer_).substr(head);
  void* fill = nullptr;
  void* job = nullptr;
  const bool blocks = posix_memalign(&fill, kAlign, kDirectBlock) == 0 &&
                      posix_memalign(&job, kAlign, kDirectBlock) == 0;
  fill_.reset(static_cast<char*>(fill));
  job_.reset(static_cast<char*>(job));
  if (!blocks || SetDirect(fd_, true) != 0) {
    // No memory for the blocks, or a file system without direct writes.
    fill_.reset();
    job_.reset();
    error_ = WriteAll(fd_, rest.data(), rest.size());
    buffer_.clear();
    return;
  }
  fd_direct_ = true;
  std::memcpy(fill_.get(), rest.data(), rest.size());
  fill_size_ = rest.size();
  buffer_.clear();
  buffer_.shrink_to_fit();
  direct_ = true;
  try {
    thread_ = std::thread([this] { Work(); });
  } catch (const std::system_error&) {
    // No thread to be had: Submit writes each block itself.
  }
}

void StreamWriter::Submit() {
  if (!thread_.joinable()) {
    error_ = WriteOut(fill_.get(), fill_size_);
    fill_size_ = 0;
    return;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return !pending_; });
  if (thread_error_ != 0) {
    error_ = thread_error_;
    return;
  }
  std::swap(fill_, job_);
  job_size_ = fill_size_;
  fill_size_ = 0;
  pending_ = true;
  lock.unlock();
  changed_.notify_all();
}

void StreamWriter::WaitWritten() {
  if (!thread_.joinable()) return;
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return !pending_; });
  if (error_ == 0) error_ = thread_error_;
}

void StreamWriter::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return pending_ || stop_; });
    if (!pending_) return;  // stopped, with nothing left to write
    lock.unlock();
    const int error = WriteOut(job_.get(), job_size_);
    lock.lock();
    if (thread_error_ == 0) thread_error_ = error;
    pending_ = false;
    changed_.notify_all();
  }
}

int StreamWriter::WriteOut(const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd_, data + done, size - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      if (fd_direct_) wrote_direct_ = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EINVAL && fd_direct_) {
      // The file system refuses this direct write (a block larger than a
      // page, a short write before): the rest goes through the page cache.
      if (int error = SetDirect(fd_, false); error != 0) return error;
      fd_direct_ = false;
      continue;
    }
    return n < 0 ? errno : EIO;
  }
  return 0;
}

int StreamWriter::Flush() {
  if (fd_ < 0) return error_;
  if (!direct_) {
    if (error_ == 0 && !buffer_.empty()) error_ = WriteAll(fd_, buffer_.data(), buffer_.size());
    buffer_.clear();
    return error_;
  }
  WaitWritten();
  // The aligned part of the last block is written directly, the rest through
  // the page cache; whatever comes after goes there too.
  const size_t head = fill_size_ / kAlign * kAlign;
  if (error_ == 0 && head > 0) error_ = WriteOut(fill_.get(), head);
  if (error_ == 0 && fd_direct_) {
    error_ = SetDirect(fd_, false);
    if (error_ == 0) fd_direct_ = false;
  }
  if (error_ == 0 && fill_size_ > head) {
    error_ = WriteAll(fd_, fill_.get() + head, fill_size_ - head);
  }
  fill_size_ = 0;
  direct_ = false;
  return error_;
}

int StreamWriter::Close() {
  if (thread_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
    if (error_ == 0) error_ = thread_error_;
  }
  if (fd_ < 0) return error_;
  const int close_error = CloseFd(fd_);
  fd_ = -1;
  if (error_ == 0) error_ = close_error;
  return error_;
}

}  // namespace kelmot::posix
