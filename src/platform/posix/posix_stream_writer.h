// Writes a new file once, from its start to its end, gathering small pieces
// into large writes: a file written in place, and the set file's atomic
// replacement, which is then flushed to disk at once.
//
// A small file goes through the page cache as any write does. Past the first
// kDirectFrom bytes (for a file that is flushed at once) the rest goes straight to the disk
// (O_DIRECT) from aligned blocks, written on a thread of its own while the caller fills the next
// one: for a file of a gigabyte, copying it into the page cache and having the flush write it back
// took longer than the disk's own write. Where the file system takes no direct writes, everything
// goes through the page cache.
#ifndef KELMOT_PLATFORM_POSIX_POSIX_STREAM_WRITER_H_
#define KELMOT_PLATFORM_POSIX_POSIX_STREAM_WRITER_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace kelmot::posix {

class StreamWriter {
 public:
  // Bytes written through the page cache before the writer turns to direct
  // writes; `direct_from` in the constructor, for tests.
  static constexpr uint64_t kDirectFrom = uint64_t{32} << 20;
  // A `direct_from` for a file that is written through the page cache only.
  static constexpr uint64_t kNeverDirect = UINT64_MAX;
  // Takes `fd`, open for writing at offset 0 of an empty file, and closes it
  // in Close (or when destroyed).
  explicit StreamWriter(int fd, uint64_t direct_from = kDirectFrom);
  ~StreamWriter();
  StreamWriter(const StreamWriter&) = delete;
  StreamWriter& operator=(const StreamWriter&) = delete;

  // 0 or the first error met so far: a write can fail after Append returned.
  int Append(std::string_view data);
  // Writes everything appended (and waits for it): 0 or the first error.
  int Flush();
  // Closes the descriptor, reporting the first failure seen.
  int Close();
  int fd() const { return fd_; }
  int error() const { return error_; }
  void set_error(int error) { error_ = error; }
  // Whether part of the file was written directly (for tests).
  bool wrote_direct() const { return wrote_direct_; }

 private:
  struct Block {
    void operator()(char* p) const;
  };
  using BlockPtr = std::unique_ptr<char, Block>;

  // Writes the block-aligned part of buffer_ and turns to direct writes.
  void StartDirect();
  // Hands fill_ (fill_size_ bytes) to the thread, waiting until it is done
  // with the block before.
  void Submit();
  // Waits until the thread has written what it was given; its error, if any,
  // becomes error_.
  void WaitWritten();
  // Writes `size` bytes at the file's offset; a direct write the file system
  // refuses turns the descriptor back to writes through the page cache.
  int WriteOut(const char* data, size_t size);
  void Work();

  int fd_;
  const uint64_t direct_from_;
  int error_ = 0;
  uint64_t appended_ = 0;  // bytes given to Append
  std::string buffer_;     // before direct writes: data not yet written
  bool direct_ = false;    // appended data goes to fill_
  bool direct_tried_ = false;
  bool wrote_direct_ = false;
  BlockPtr fill_;  // the block the caller fills
  size_t fill_size_ = 0;

  // The block the thread writes, under mutex_.
  std::mutex mutex_;
  std::condition_variable changed_;
  BlockPtr job_;
  size_t job_size_ = 0;
  bool pending_ = false;  // job_ is the thread's until it clears this
  bool stop_ = false;
  int thread_error_ = 0;
  bool fd_direct_ = false;  // the descriptor has O_DIRECT (the thread's, while pending_)
  std::thread thread_;
};

}  // namespace kelmot::posix

#endif  // KELMOT_PLATFORM_POSIX_POSIX_STREAM_WRITER_H_
