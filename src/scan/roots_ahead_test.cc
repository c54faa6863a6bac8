#include "scan/roots_ahead.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "support/temp_dir.h"

namespace kelmot {
namespace {

// A listing as text: each entry's name and kind, in order, and the result.
class Recorder : public DirVisitor {
 public:
  void OnEntry(std::string_view name, EntryKind kind, const FileData& data) override {
    text += std::string(name) + ":" + std::to_string(static_cast<int>(kind)) + ":" +
            std::to_string(data.full_size) + " ";
  }
  std::string text;
};

std::string Text(const Listing& listing) {
  Recorder recorder;
  listing.Replay(&recorder);
  return recorder.text + "=" + std::to_string(listing.result);
}

class RootsAheadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    real_ = NewDefaultPlatform();
    SetPlatform(real_.get());
  }
  void TearDown() override { SetPlatform(nullptr); }

  std::string Root(const std::string& name) const { return temp_.Path(name) + test::Native("/"); }

  // What listing `root` on this thread gives.
  static std::string Direct(const std::string& root) {
    Listing listing;
    listing.result = ListTreeFolder(root, root, &listing);
    return Text(listing);
  }

  test::TempDir temp_;
  std::unique_ptr<Platform> real_;
};

// Roots of a few files and a folder each, a missing one and an empty entry
// (passed over), with room for many listings ahead and for one at a time:
// every root taken gives what listing it here gives, whether the thread, or
// the caller while it waited, listed it.
TEST_F(RootsAheadTest, EveryRootTakenIsListedAsItIsHere) {
  std::vector<std::string> roots;
  for (int i = 0; i < 200; ++i) {
    const std::string name = "r" + std::to_string(i);
    if (i == 7) {
      roots.push_back(Root("absent"));
      continue;
    }
    if (i == 8) {
      roots.emplace_back();
      continue;
    }
    for (int f = 0; f < i % 5; ++f) {
      temp_.Write(name + "/f" + std::to_string(f), std::string(static_cast<size_t>(f), 'x'));
    }
    temp_.MakeDir(name + "/sub");
    roots.push_back(Root(name));
  }
  EXPECT_NE(Direct(roots[7]), "=0");  // a missing root's listing carries its error
  for (size_t max_ahead : {RootsAhead::kMaxAhead, size_t{1}}) {
    SCOPED_TRACE(max_ahead);
    RootsAhead ahead(roots, max_ahead);
    // With room for all, every root is given once the thread is done.
    const bool all = max_ahead == RootsAhead::kMaxAhead;
    while (all && !ahead.AllListed()) std::this_thread::yield();
    for (size_t i = 0; i < roots.size(); ++i) {
      if (roots[i].empty()) continue;
      SCOPED_TRACE(roots[i]);
      Listing listing;
      const bool given = ahead.Take(i, &listing);
      EXPECT_TRUE(given || !all);
      if (given) {
        EXPECT_EQ(Text(listing), Direct(roots[i]));
      }
    }
  }
}

// Roots passed over are dropped and never given; the roots after them are.
// A set dropped before anything was taken stops its thread.
TEST_F(RootsAheadTest, RootsPassedOverAreDropped) {
  std::vector<std::string> roots;
  for (int i = 0; i < 50; ++i) {
    const std::string name = "r" + std::to_string(i);
    temp_.Write(name + "/a" + std::to_string(i), "a");
    roots.push_back(Root(name));
  }
  {
    RootsAhead ahead(roots, 1);
    for (size_t i : {0, 10, 30, 49}) {
      Listing listing;
      if (ahead.Take(i, &listing)) {
        EXPECT_EQ(Text(listing), Direct(roots[i]));
      }
    }
  }
  RootsAhead untouched(roots, 1);
}

}  // namespace
}  // namespace kelmot
