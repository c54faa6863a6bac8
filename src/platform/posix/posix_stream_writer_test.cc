#include "platform/posix/posix_stream_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/posix/posix_test_dir.h"

namespace kelmot::posix {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Bytes that show a piece out of place: each 8-byte group carries its offset.
std::string Pattern(size_t size) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i / 8 * 31 + i % 8) & 0xff);
  return data;
}

// Whether direct writes can be made in `dir` (not on tmpfs before Linux 6.6,
// nor on some FUSE file systems).
bool DirectWritesIn(const std::string& dir) {
  const std::string probe = dir + "/probe";
  const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_DIRECT | O_CLOEXEC, 0644);
  if (fd >= 0) close(fd);
  unlink(probe.c_str());
  return fd >= 0;
}

// Pieces of every size, from one byte to more than a direct block, written
// through the page cache, turning to direct writes at an unaligned offset, at
// once, or never: the file holds every byte in order, and a file large
// enough on a file system that takes them was written partly directly. The
// same on tmpfs, which may take no direct writes.
TEST(StreamWriterTest, WritesEveryByteInOrder) {
  const std::vector<size_t> sizes = {
      1, 4095, 4096, 4097, 65536, 7, 100, size_t{3} << 20, (size_t{9} << 20) + 5, 12345};
  struct Case {
    const char* name;
    uint64_t direct_from;
    int rounds;  // of `sizes`
  } cases[] = {
      {"direct from an unaligned offset", 5000, 2},
      {"direct at once", 0, 1},
      {"direct from the usual size", StreamWriter::kDirectFrom, 4},
      {"never direct", uint64_t{1} << 40, 1},
      {"a small file", 5000, 0},
  };
  const std::string pattern = Pattern(size_t{12} << 20);
  TestDir disk;
  std::vector<std::string> dirs = {disk.root()};
  if (access("/dev/shm", W_OK) == 0) dirs.push_back("/dev/shm");
  for (const std::string& dir : dirs) {
    const bool direct_here = DirectWritesIn(dir);
    for (const Case& c : cases) {
      SCOPED_TRACE(dir + ": " + c.name);
      std::string expected;
      std::vector<std::string_view> pieces;
      size_t at = 0;
      for (int round = 0; round < c.rounds; ++round) {
        for (size_t size : sizes) {
          if (at + size > pattern.size()) at = 0;
          pieces.push_back(std::string_view(pattern).substr(at, size));
          expected.append(pattern, at, size);
          at += size + 3;
        }
      }
      pieces.push_back("the end\r\n");
      expected += "the end\r\n";
      const std::string path = dir + "/kelmot-stream-writer-test";
      const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0);
      StreamWriter out(fd, c.direct_from);
      for (std::string_view piece : pieces) ASSERT_EQ(out.Append(piece), 0);
      EXPECT_EQ(out.Flush(), 0);
      EXPECT_EQ(out.wrote_direct(), direct_here && c.direct_from < expected.size() &&
                                        expected.size() - c.direct_from > (size_t{8} << 20));
      EXPECT_EQ(out.Close(), 0);
      EXPECT_TRUE(ReadFile(path) == expected) << "the file differs";
      unlink(path.c_str());
    }
  }
}

// A write that fails, through the page cache or on the writing thread, shows
// at a later Append, at Flush or at Close; nothing is written after it.
TEST(StreamWriterTest, AFailedWriteShowsLater) {
  TestDir dir;
  const std::string path = dir.Write("readonly", "");
  for (uint64_t direct_from : {uint64_t{0}, uint64_t{1} << 40}) {
    SCOPED_TRACE(direct_from);
    // A descriptor open for reading only: every write fails with EBADF.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    StreamWriter out(fd, direct_from);
    const std::string piece = Pattern(size_t{3} << 20);
    int error = out.Append("x");
    for (int i = 0; i < 8 && error == 0; ++i) error = out.Append(piece);
    if (error == 0) error = out.Flush();
    EXPECT_EQ(error, EBADF);
    EXPECT_EQ(out.Append("more"), EBADF);
    EXPECT_EQ(out.Flush(), EBADF);
    EXPECT_EQ(out.Close(), EBADF);
  }
}

}  // namespace
}  // namespace kelmot::posix
