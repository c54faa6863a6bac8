// Copies on several threads at once through the POSIX backend: each thread
// resolves folders through its own cache, and folders that several threads
// make at once come out whole.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/posix_test_dir.h"

namespace kelmot::posix {
namespace {

TEST(PosixCopyThreadsTest, ThreadsCopyIntoSharedNewFoldersAtOnce) {
  TestDir dir;
  std::unique_ptr<Platform> platform = NewDefaultPlatform();
  const std::string src = dir.Path("src/");
  const std::string dst = dir.Path("dst/");
  constexpr int kThreads = 6;
  constexpr int kFiles = 60;
  dir.MakeDir("src");
  dir.MakeDir("dst");
  // Every thread copies into every folder, a few levels deep, none of which
  // exists in the destination yet.
  for (int f = 0; f < 4; ++f) {
    dir.MakeDir("src/a" + std::to_string(f));
    dir.MakeDir("src/a" + std::to_string(f) + "/b");
  }
  auto key = [](int thread, int i) {
    return "a" + std::to_string(i % 4) + "/b/t" + std::to_string(thread) + "-" + std::to_string(i) +
           ".txt";
  };
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kFiles; ++i) dir.Write("src/" + key(t, i), key(t, i));
  }

  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kFiles; ++i) {
        const std::string k = key(t, i);
        const std::string folder = k.substr(0, k.rfind('/'));
        if (platform->MakeDirectories(dst, folder, src) != 0) ++failures[t];
        if (platform->CopyFileAt(src, dst, k) != 0) ++failures[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(failures[t], 0) << t;
    for (int i = 0; i < kFiles; ++i) EXPECT_EQ(dir.Read("dst/" + key(t, i)), key(t, i));
  }
  for (int f = 0; f < 4; ++f) {
    EXPECT_TRUE(dir.Leftovers("dst/a" + std::to_string(f) + "/b").empty());
  }
}

}  // namespace
}  // namespace kelmot::posix
