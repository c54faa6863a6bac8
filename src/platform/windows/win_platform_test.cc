/*
 * Runs the Windows backend against real files and checks what is left on disk afterwards. The
 * fixture gives each of its tests a TestDir to build the starting state in and a backend from
 * NewDefaultPlatform(); results are read back through TestDir or direct system calls where the
 * backend's own answer would prove little. Listings arrive through a visitor that keeps them by
 * name, so the checks do not depend on the order the system reports. A few tests reach below the
 * Platform interface, to CopyFileData, CreateTempFile and the text helpers, to set up states the
 * interface cannot produce at will. Where the volume, the system or the user's privileges lack a
 * feature, the test skips instead of failing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/text_codec.h"
#include "platform/windows/win_internal.h"
#include "platform/windows/win_test_dir.h"

namespace kelmot::win {
namespace {

struct Entry {
  EntryKind kind;
  FileData data;
};

// Keeps what a listing reports, sorted by name. Name and data are copied, so they can be checked
// after ListDirectory has returned; a name reported twice would leave only its last entry.
class Collect : public DirVisitor {
 public:
  void OnEntry(std::string_view name, EntryKind kind, const FileData& data) override {
    entries[std::string(name)] = Entry{kind, data};
  }
  std::map<std::string, Entry> entries;
};

// A UTC time with zero milliseconds. The day of the week stays 0, which does no harm:
// SystemTimeToFileTime ignores that field.
SYSTEMTIME Utc(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second) {
  SYSTEMTIME t{};
  t.wYear = year;
  t.wMonth = month;
  t.wDay = day;
  t.wHour = hour;
  t.wMinute = minute;
  t.wSecond = second;
  return t;
}

class WinPlatformTest : public ::testing::Test {
 protected:
  // The names in one folder that carry the temporary prefix. It asks TestDir and not the backend,
  // because a backend listing reports such names as skipped and may remove stale ones, which would
  // hide the very leftovers looked for. Subfolders need a call of their own, since a temporary
  // file lies in the folder of its target.
  std::vector<std::string> Leftovers(const std::string& relative = "") {
    std::vector<std::string> found;
    for (const std::string& name : dir_.Names(relative)) {
      if (name.starts_with(".kelmot-tmp-")) found.push_back(name);
    }
    return found;
  }

  TestDir dir_;
  std::unique_ptr<Platform> platform_ = NewDefaultPlatform();
};

TEST_F(WinPlatformTest, ListingReportsFilesWithTheirAttributeWordAndFoldersWithoutData) {
  dir_.Write("plain.txt", "12345");
  dir_.Write("boot.ini", "x",
             FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY |
                 FILE_ATTRIBUTE_ARCHIVE);
  dir_.MakeDir("Sub");
  // Written just now, so the listing leaves it in place and reports it as skipped; an old one
  // without a live mark would be removed.
  dir_.Write(".kelmot-tmp-1-2-3", "a copy in progress elsewhere");
  Collect seen;
  ASSERT_EQ(platform_->ListDirectory(dir_.root(), &seen), 0);
  // Presence is checked before the lookups below because operator[] adds an empty entry for an
  // absent name instead of failing.
  ASSERT_EQ(seen.entries.count("plain.txt"), 1u);
  EXPECT_EQ(seen.entries["plain.txt"].kind, EntryKind::kFile);
  EXPECT_EQ(seen.entries["plain.txt"].data.size, 5);
  // Read-only 1, hidden 2, system 4 and archive 32 add up to 39. The mask drops higher bits that
  // the volume may set by itself.
  EXPECT_EQ(seen.entries["boot.ini"].data.attr & 0xFF, 39u);
  EXPECT_EQ(seen.entries["Sub"].kind, EntryKind::kDirectory);
  // A folder carries the directory bit alone and a zero time, whatever the disk holds for it.
  EXPECT_EQ(seen.entries["Sub"].data.attr, kAttrDirectory);
  EXPECT_EQ(seen.entries["Sub"].data.time, 0);
  // The program's temporary files are never taken for real files.
  EXPECT_EQ(seen.entries[".kelmot-tmp-1-2-3"].kind, EntryKind::kSkipped);
  // The same listing without a trailing separator.
  Collect again;
  ASSERT_EQ(platform_->ListDirectory(dir_.Path(""), &again), 0);
  EXPECT_EQ(again.entries.size(), seen.entries.size());
}

TEST_F(WinPlatformTest, QueriesTellFilesFoldersAndMissingNames) {
  dir_.Write("f.txt", "abc");
  dir_.MakeDir("d");
  EXPECT_TRUE(platform_->FileExists(dir_.Path("f.txt")));
  EXPECT_FALSE(platform_->FileExists(dir_.Path("d")));
  EXPECT_TRUE(platform_->DirectoryExists(dir_.Path("d")));
  // A folder path is accepted with its trailing separator too.
  EXPECT_TRUE(platform_->DirectoryExists(dir_.Path("d\\")));
  EXPECT_FALSE(platform_->PathExists(dir_.Path("missing")));
  EXPECT_TRUE(platform_->PathExists(dir_.Path("d")));
  FileData data;
  ASSERT_EQ(platform_->GetFileData(dir_.Path("f.txt"), &data), 0);
  EXPECT_EQ(data.size, 3);
  // Here a folder of the path is missing, not just the last name. The system has separate codes
  // for the two cases (ERROR_PATH_NOT_FOUND and ERROR_FILE_NOT_FOUND), and IsError puts both under
  // kNotFound.
  int code = platform_->GetFileData(dir_.Path("missing\\x.txt"), &data);
  EXPECT_TRUE(platform_->IsError(code, ErrorKind::kNotFound)) << code;
  Collect none;
  code = platform_->ListDirectory(dir_.Path("missing"), &none);
  EXPECT_TRUE(platform_->IsError(code, ErrorKind::kNotFound)) << code;
  // A listing that fails to open its folder must not have called the visitor.
  EXPECT_TRUE(none.entries.empty());
}

// The DOS word is clamped; the exact time is not (nanoseconds since 1970).
TEST_F(WinPlatformTest, FileTimesOutsideTheDosRangeAreClamped) {
  dir_.Write("old.txt", "x");
  dir_.Write("late.txt", "x");
  dir_.SetWriteTime("old.txt", Utc(1970, 6, 1, 12, 0, 0));
  dir_.SetWriteTime("late.txt", Utc(2200, 6, 1, 12, 0, 0));
  FileData data;
  ASSERT_EQ(platform_->GetFileData(dir_.Path("old.txt"), &data), 0);
  // DOS years start at 1980, so a 1970 date becomes the first moment of the range.
  EXPECT_EQ(data.time, DosTime(1980, 1, 1, 0, 0, 0));
  EXPECT_TRUE(data.exact);
  // 151 days of 86400 seconds plus 43200 for noon make 13089600 seconds.
  EXPECT_EQ(data.exact_time, int64_t{13089600} * 1000000000);  // 1970-06-01 12:00 UTC
  EXPECT_EQ(data.full_size, 1);
  ASSERT_EQ(platform_->GetFileData(dir_.Path("late.txt"), &data), 0);
  // The DOS word has 7 bits for the year, 1980 + 127 = 2107, and counts seconds in steps of two,
  // so its last moment ends in 58.
  EXPECT_EQ(data.time, DosTime(2107, 12, 31, 23, 59, 58));
  EXPECT_EQ(data.exact_time, int64_t{7271208000} * 1000000000);  // 2200-06-01 12:00 UTC
}

TEST_F(WinPlatformTest, CopyKeepsContentTimeAndAttributesAndReplacesTarget) {
  dir_.MakeDir("src");
  dir_.MakeDir("src\\a");
  dir_.MakeDir("dst");
  dir_.MakeDir("dst\\a");
  std::string big;
  // The pattern repeats every 251 bytes, a prime, so blocks of a power-of-two size that were
  // swapped, repeated or dropped would show. The odd 7 bytes at the end make the last block a
  // partial one.
  for (int i = 0; i < 3 * 1024 * 1024 + 7; ++i) big += static_cast<char>(i * 7 % 251);
  const struct {
    const char* key;
    std::string content;
    DWORD attributes;
  } cases[] = {
      {"empty", "", FILE_ATTRIBUTE_ARCHIVE},
      {"a\\small.txt", "hello", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE},
      {"a\\big.bin", big, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    std::string from = std::string("src\\") + c.key;
    dir_.Write(from, c.content, c.attributes);
    dir_.SetWriteTime(from, Utc(2020, 7, 1, 10, 20, 30));
    // At 23 bytes the old target is longer than the empty and the 5-byte source, so a copy that
    // wrote over it without cutting it would leave a visible tail.
    dir_.Write(std::string("dst\\") + c.key, "an older, longer target");
    // Taken after the write time is set: CopyFileAt compares the source with this record and
    // refuses it as changed when they differ.
    FileData expect;
    ASSERT_EQ(platform_->GetFileData(dir_.Path(from), &expect), 0);

    ASSERT_EQ(platform_->CopyFileAt(dir_.Path("src\\"), dir_.Path("dst\\"), c.key, &expect), 0);
    EXPECT_EQ(dir_.Read(std::string("dst\\") + c.key), c.content);
    FileData copied;
    ASSERT_EQ(platform_->GetFileData(dir_.Path(std::string("dst\\") + c.key), &copied), 0);
    EXPECT_EQ(copied.time, expect.time);
    EXPECT_EQ(copied.size, expect.size);
    // 0x27 covers read-only, hidden, system and archive. Other bits, such as compression, depend
    // on the target's folder and volume and are not compared.
    EXPECT_EQ(copied.attr & 0x27, c.attributes & 0x27);
  }
  EXPECT_TRUE(Leftovers("dst").empty());
  EXPECT_TRUE(Leftovers("dst\\a").empty());
}

// The allocated bytes of a file, as the volume tells them; -1 when it cannot.
int64_t AllocatedBytes(const std::string& path) {
  // The range query needs read access to the data. A file with more than 64 ranges also gives -1,
  // because the call then fails with ERROR_MORE_DATA.
  Handle h(CreateFileW(SystemPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                       OPEN_EXISTING, 0, nullptr));
  LARGE_INTEGER size{};
  if (!h.ok() || !GetFileSizeEx(h.get(), &size)) return -1;
  FILE_ALLOCATED_RANGE_BUFFER query{};
  query.Length = size;
  FILE_ALLOCATED_RANGE_BUFFER ranges[64];
  DWORD bytes = 0;
  if (!DeviceIoControl(h.get(), FSCTL_QUERY_ALLOCATED_RANGES, &query, sizeof query, ranges,
                       sizeof ranges, &bytes, nullptr)) {
    return -1;
  }
  int64_t total = 0;
  // The system returns a count of bytes, so it is divided by the size of one range to get the
  // number of entries.
  for (DWORD i = 0; i < bytes / sizeof ranges[0]; ++i) total += ranges[i].Length.QuadPart;
  return total;
}

// A sparse source arrives whole; where the volume keeps sparse files and tells
// their allocated ranges, the copy is sparse and allocates no more than the
// source.
TEST_F(WinPlatformTest, ASparseFileIsCopiedWithItsHoles) {
  dir_.MakeDir("src");
  dir_.MakeDir("dst");
  constexpr int64_t kSize = 8 << 20;
  const struct {
    // The pieces lie at the start, off any block boundary in the middle, and at the very end. The
    // last one starts at 8388604 and its 4 bytes bring the file to exactly 8388608, so no separate
    // call has to set the length.
    int64_t at;
    std::string bytes;
  } pieces[] = {{0, "head"}, {(3 << 20) + 5, "middle"}, {kSize - 4, "tail"}};
  std::string expected(kSize, '\0');
  {
    // Opened without sharing, so the block must end and close the handle before the backend can
    // open the source.
    Handle h(CreateFileW(SystemPath(dir_.Path("src\\holes.bin")).c_str(), GENERIC_WRITE, 0, nullptr,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(h.ok());
    DWORD n = 0;
    // Must come before the writes: in a file not yet marked sparse, the gaps skipped by the later
    // seeks would be allocated and filled with zeros.
    if (!DeviceIoControl(h.get(), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &n, nullptr)) {
      GTEST_SKIP() << "this volume keeps no sparse files";
    }
    for (const auto& piece : pieces) {
      LARGE_INTEGER at;
      at.QuadPart = piece.at;
      ASSERT_TRUE(SetFilePointerEx(h.get(), at, nullptr, FILE_BEGIN));
      ASSERT_TRUE(WriteFile(h.get(), piece.bytes.data(), static_cast<DWORD>(piece.bytes.size()), &n,
                            nullptr));
      expected.replace(static_cast<size_t>(piece.at), piece.bytes.size(), piece.bytes);
    }
  }
  FileData expect;
  ASSERT_EQ(platform_->GetFileData(dir_.Path("src\\holes.bin"), &expect), 0);
  ASSERT_EQ(platform_->CopyFileAt(dir_.Path("src\\"), dir_.Path("dst\\"), "holes.bin", &expect), 0);
  // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 8 MiB.
  EXPECT_TRUE(dir_.Read("dst\\holes.bin") == expected) << "the copy's bytes differ";
  EXPECT_TRUE(Leftovers("dst").empty());

  const DWORD attributes = GetFileAttributesW(SystemPath(dir_.Path("src\\holes.bin")).c_str());
  const int64_t source = AllocatedBytes(dir_.Path("src\\holes.bin"));
  // A source that is not marked sparse, cannot tell its ranges or has the full size allocated
  // gives nothing to measure the copy against.
  if ((attributes & FILE_ATTRIBUTE_SPARSE_FILE) == 0 || source < 0 || source >= kSize) {
    GTEST_SKIP() << "the system does not show this file as sparse (attributes " << attributes
                 << ", allocated " << source << "): only the bytes were checked";
  }
  EXPECT_NE(GetFileAttributesW(SystemPath(dir_.Path("dst\\holes.bin")).c_str()) &
                FILE_ATTRIBUTE_SPARSE_FILE,
            0u);
  const int64_t copy = AllocatedBytes(dir_.Path("dst\\holes.bin"));
  // AllocatedBytes gives -1 on failure, which would pass the upper bound below.
  EXPECT_GE(copy, 0);
  EXPECT_LE(copy, source);
}

// The walk over a sparse source's allocated ranges, with the volume's answers
// given by the test (Wine answers no range query): the copy holds the source's
// bytes in the ranges told, zeros elsewhere, and the full length.
TEST_F(WinPlatformTest, ASparseCopyTakesTheRangesTheVolumeTells) {
  constexpr int64_t kSize = (1 << 20) + 99;
  std::string source(kSize, '\0');
  // Bytes run from 1 to 253 and are never zero, so a range wrongly left out, or wrongly copied
  // into a hole, differs from what is expected at every byte.
  for (int64_t i = 0; i < kSize; ++i) source[i] = static_cast<char>(1 + i % 253);
  dir_.Write("src.bin", source);
  using Range = std::pair<int64_t, int64_t>;  // offset, length
  const struct {
    const char* what;
    std::vector<Range> ranges;
    size_t per_answer;  // ranges in one answer; more follow with ERROR_MORE_DATA
    DWORD error;        // the volume's answer when not 0
    // The ranges expected to hold source bytes in the copy; the rest must read as zeros.
    std::vector<Range> copied;
  } cases[] = {
      {"three ranges, two an answer",
       {{0, 10}, {300000, 100}, {kSize - 7, 7}},
       2,
       0,
       {{0, 10}, {300000, 100}, {kSize - 7, 7}}},
      {"a range past the end is cut at it", {{kSize - 5, 4096}}, 64, 0, {{kSize - 5, 5}}},
      {"no range at all", {}, 64, 0, {}},
      {"ranges that cannot be told", {}, 64, ERROR_NOT_SUPPORTED, {{0, kSize}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Stands in for the volume. It gives the case's ranges that touch the asked window, in order,
    // and stops with ERROR_MORE_DATA once an answer is full. In the first case a query over the
    // whole file gets the ranges at 0 and 300000 and that code; a query starting at 300100 then
    // skips both and gets the last 7 bytes with code 0.
    AllocatedRangeQuery query = [&c](HANDLE, int64_t offset, int64_t length,
                                     FILE_ALLOCATED_RANGE_BUFFER* ranges, DWORD capacity,
                                     DWORD* count) -> DWORD {
      *count = 0;
      if (c.error != 0) return c.error;
      DWORD error = 0;
      for (const Range& r : c.ranges) {
        // Windows and ranges are half-open, so a range that ends exactly at the offset is already
        // done. Reporting it again could keep the caller from moving on.
        if (r.first + r.second <= offset || r.first >= offset + length) continue;
        if (*count == std::min<DWORD>(capacity, static_cast<DWORD>(c.per_answer))) {
          error = ERROR_MORE_DATA;
          break;
        }
        // Ranges are handed over uncut. The one of 4096 bytes starting 5 bytes before the end
        // therefore tests that CopyFileData itself stops at the file's size.
        ranges[*count].FileOffset.QuadPart = r.first;
        ranges[*count].Length.QuadPart = r.second;
        ++*count;
      }
      return error;
    };
    std::string expected(kSize, '\0');
    for (const Range& r : c.copied) {
      expected.replace(static_cast<size_t>(r.first), static_cast<size_t>(r.second), source,
                       static_cast<size_t>(r.first), static_cast<size_t>(r.second));
    }
    Handle in(CreateFileW(SystemPath(dir_.Path("src.bin")).c_str(), GENERIC_READ, FILE_SHARE_READ,
                          nullptr, OPEN_EXISTING, 0, nullptr));
    // CREATE_ALWAYS empties the copy of the case before, as CopyFileData expects an empty target.
    Handle out(CreateFileW(SystemPath(dir_.Path("copy.bin")).c_str(), GENERIC_READ | GENERIC_WRITE,
                           0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(in.ok() && out.ok());
    // The source is an ordinary file; the sparse argument alone sends the copy through the range
    // query. Progress is left empty.
    EXPECT_EQ(CopyFileData(in.get(), out.get(), kSize, true, nullptr, query), 0u);
    // The copy was opened without sharing, so it has to be closed before it can be read.
    out.Reset();
    EXPECT_TRUE(dir_.Read("copy.bin") == expected) << "the copy's bytes differ";
  }
}

TEST_F(WinPlatformTest, CopyRefusesWhatItMustNotCopyAndLeavesTheTarget) {
  dir_.MakeDir("src");
  dir_.MakeDir("dst");
  dir_.Write("src\\f.txt", "new");
  dir_.Write("dst\\f.txt", "old");
  FileData expect;
  ASSERT_EQ(platform_->GetFileData(dir_.Path("src\\f.txt"), &expect), 0);
  const std::string src = dir_.Path("src\\");
  const std::string dst = dir_.Path("dst\\");

  // Changed since the scan.
  FileData changed = expect;
  // The file on disk is untouched; the record is falsified instead. Both size fields are raised so
  // that they stay in agreement with each other.
  changed.size += 1;
  changed.full_size += 1;
  int code = platform_->CopyFileAt(src, dst, "f.txt", &changed);
  EXPECT_TRUE(platform_->IsError(code, ErrorKind::kSourceChanged)) << code;
  EXPECT_EQ(dir_.Read("dst\\f.txt"), "old");
  // A changed source borrows a system code whose own message would mislead, so ChangeErrorText
  // must give a text of its own.
  EXPECT_NE(platform_->ChangeErrorText(code), platform_->ErrorText(code));

  // Gone since the scan.
  code = platform_->CopyFileAt(src, dst, "gone.txt");
  EXPECT_TRUE(platform_->IsError(code, ErrorKind::kNotFound)) << code;

  // A read-only target stays, as the system's own copy leaves it.
  SetFileAttributesW(SystemPath(dir_.Path("dst\\f.txt")).c_str(), FILE_ATTRIBUTE_READONLY);
  code = platform_->CopyFileAt(src, dst, "f.txt", &expect);
  EXPECT_TRUE(platform_->IsError(code, ErrorKind::kAccessDenied)) << code;
  EXPECT_EQ(dir_.Read("dst\\f.txt"), "old");

  // A file where a folder of the key must be.
  dir_.MakeDir("src\\sub");
  dir_.Write("src\\sub\\g.txt", "g");
  // The key needs "sub" as a folder in the target, where a file has that name. The copy must fail
  // without replacing the file.
  dir_.Write("dst\\sub", "a file, not a folder");
  code = platform_->CopyFileAt(src, dst, "sub\\g.txt");
  EXPECT_NE(code, 0);
  EXPECT_EQ(dir_.Read("dst\\sub"), "a file, not a folder");
  EXPECT_TRUE(Leftovers("dst").empty());
}

TEST_F(WinPlatformTest, PathsLongerThanTheClassicLimitWork) {
  std::string key;
  std::string folder = "src";
  dir_.MakeDir("src");
  dir_.MakeDir("dst");
  for (int i = 0; i < 8; ++i) {
    // Each part has 32 characters and a separator, so eight of them make 264, already past
    // MAX_PATH (260) before the root and file name are added. SystemPath changes to the long form
    // from 248 characters on.
    std::string part = "folder-with-a-long-name-number-" + std::to_string(i);
    key += part + "\\";
    folder += "\\" + part;
    dir_.MakeDir(folder);
  }
  key += "file-at-the-end.txt";
  ASSERT_GT(dir_.Path("dst\\" + key).size(), 300u);
  dir_.Write("src\\" + key, "deep");
  Collect seen;
  ASSERT_EQ(platform_->ListDirectory(dir_.Path(folder), &seen), 0);
  EXPECT_EQ(seen.entries["file-at-the-end.txt"].kind, EntryKind::kFile);

  const std::string dst = dir_.Path("dst\\");
  // The key without its last part: MakeDirectories takes folders only and would otherwise make one
  // named like the file.
  std::string dirs = key.substr(0, key.rfind('\\'));
  ASSERT_EQ(platform_->MakeDirectories(dst, dirs, dir_.Path("src\\")), 0);
  ASSERT_EQ(platform_->CopyFileAt(dir_.Path("src\\"), dst, key), 0);
  EXPECT_EQ(dir_.Read("dst\\" + key), "deep");
  EXPECT_TRUE(platform_->FileExists(dir_.Path("dst\\" + key)));
  ASSERT_EQ(platform_->DeleteFileAt(dst, key), 0);
  EXPECT_FALSE(platform_->PathExists(dir_.Path("dst\\" + key)));
}

TEST_F(WinPlatformTest, DeleteRefusesReadOnlyFilesAndTellsMissingOnes) {
  dir_.Write("plain.txt", "x");
  dir_.Write("locked.txt", "x", FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(platform_->DeleteFileAt(dir_.root(), "plain.txt"), 0);
  EXPECT_FALSE(dir_.Exists("plain.txt"));
  int code = platform_->DeleteFileAt(dir_.root(), "locked.txt");
  // The read-only bit must stop the deletion: the backend may not clear it to get its way.
  EXPECT_TRUE(platform_->IsError(code, ErrorKind::kAccessDenied)) << code;
  EXPECT_TRUE(dir_.Exists("locked.txt"));
  // One name is missing in a folder that exists, the other has no folder at all; both must count
  // as not found.
  for (const char* key : {"missing.txt", "no\\such\\folder.txt"}) {
    code = platform_->DeleteFileAt(dir_.root(), key);
    EXPECT_TRUE(platform_->IsError(code, ErrorKind::kNotFound)) << key << " " << code;
  }
}

TEST_F(WinPlatformTest, FoldersAreMadeBelowTheRootOnlyWhereTheyMayBe) {
  const std::string root = dir_.Path("new-root\\");
  EXPECT_EQ(platform_->MakeRoot(root, ""), 0);
  EXPECT_TRUE(platform_->DirectoryExists(root));
  // Making a root that exists succeeds, so callers need not test for it first.
  EXPECT_EQ(platform_->MakeRoot(root, ""), 0);  // there already
  // Only the root itself may be made. A missing parent is an error and stays missing, unlike the
  // folders of a key, which MakeDirectories creates at every level.
  int code = platform_->MakeRoot(dir_.Path("no-parent\\root\\"), "");
  EXPECT_TRUE(platform_->IsError(code, ErrorKind::kNotFound)) << code;
  EXPECT_FALSE(dir_.Exists("no-parent"));
  ASSERT_EQ(platform_->MakeDirectories(root, "a\\b\\c", ""), 0);
  EXPECT_TRUE(platform_->DirectoryExists(root + "a\\b\\c"));
}

TEST_F(WinPlatformTest, SetAttributesSetsTheWord) {
  dir_.Write("f.txt", "x");
  ASSERT_EQ(platform_->SetAttributes(dir_.root(), "f.txt", kAttrReadOnly | kAttrHidden), 0);
  // 0x07 covers read-only, hidden and system. Archive (0x20) lies outside it, so the second call
  // below expects 0: the new word replaces the old bits instead of adding to them, and works on a
  // file that is read-only at that moment.
  EXPECT_EQ(dir_.Attributes("f.txt") & 0x07, DWORD{kAttrReadOnly | kAttrHidden});
  ASSERT_EQ(platform_->SetAttributes(dir_.root(), "f.txt", kAttrArchive), 0);
  EXPECT_EQ(dir_.Attributes("f.txt") & 0x07, 0u);
}

TEST_F(WinPlatformTest, JunctionsBelowARootAreNeitherListedNorFollowed) {
  dir_.MakeDir("outside");
  dir_.Write("outside\\victim.txt", "keep");
  dir_.MakeDir("root");
  std::wstring link = SystemPath(dir_.Path("root\\link"));
  std::wstring target = SystemPath(dir_.Path("outside"));
  // A directory symbolic link is used here. Like a junction it is a reparse point that stands for
  // another name, which is what IsLinkReparse looks for. Creating one can be refused by the
  // system, hence the skip.
  if (!CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY | 0x2)) {
    GTEST_SKIP() << "no symbolic links here: " << GetLastError();
  }
  DWORD attributes = GetFileAttributesW(link.c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set and would pass the reparse test, so it is ruled out
  // first.
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    GTEST_SKIP() << "links do not show as reparse points here";
  }
  Collect seen;
  ASSERT_EQ(platform_->ListDirectory(dir_.Path("root"), &seen), 0);
  EXPECT_EQ(seen.entries["link"].kind, EntryKind::kSkipped);
  const std::string root = dir_.Path("root\\");
  // Reached through the link, the key names a file that exists outside the root. Only the refusal
  // to follow the link keeps it from being deleted.
  int code = platform_->DeleteFileAt(root, "link\\victim.txt");
  EXPECT_NE(code, 0);
  EXPECT_NE(platform_->ChangeErrorText(code), platform_->ErrorText(code));
  dir_.Write("src.txt", "evil");
  dir_.MakeDir("src");
  // On the source side "link" is a real folder, so the copy below can fail only because of the
  // link in the target.
  dir_.MakeDir("src\\link");
  dir_.Write("src\\link\\victim.txt", "evil");
  EXPECT_NE(platform_->CopyFileAt(dir_.Path("src\\"), root, "link\\victim.txt"), 0);
  EXPECT_NE(platform_->MakeDirectories(root, "link\\deeper", ""), 0);
  EXPECT_EQ(dir_.Read("outside\\victim.txt"), "keep");
  // The exact list shows that no "deeper" folder was made and no temporary file was left behind
  // the link.
  EXPECT_EQ(dir_.Names("outside"), std::vector<std::string>{"victim.txt"});
}

TEST_F(WinPlatformTest, AtomicFileReplacesOnCommitOnlyAndKeepsTheHiddenBit) {
  dir_.Write("set.kvt", "old", FILE_ATTRIBUTE_HIDDEN);
  int error = 0;
  {
    // Destroyed at the end of the block without Commit, so the appended data must be dropped and
    // the old content stay.
    auto file = platform_->NewAtomicFile(dir_.Path("set.kvt"), &error);
    ASSERT_NE(file, nullptr) << error;
    ASSERT_EQ(file->Append("abandoned"), 0);
  }
  EXPECT_EQ(dir_.Read("set.kvt"), "old");
  auto file = platform_->NewAtomicFile(dir_.Path("set.kvt"), &error);
  ASSERT_NE(file, nullptr) << error;
  ASSERT_EQ(file->Append("new content"), 0);
  ASSERT_EQ(file->Commit(), 0);
  EXPECT_EQ(dir_.Read("set.kvt"), "new content");
  // The replacement is a new file, so the hidden bit of the old one has to be carried over.
  EXPECT_TRUE(dir_.Attributes("set.kvt") & FILE_ATTRIBUTE_HIDDEN);
  EXPECT_TRUE(Leftovers().empty());

  dir_.Write("ro.kvt", "old", FILE_ATTRIBUTE_READONLY);
  // A read-only target is refused when the file is opened, before the caller has written anything.
  EXPECT_EQ(platform_->NewAtomicFile(dir_.Path("ro.kvt"), &error), nullptr);
  EXPECT_TRUE(platform_->IsError(error, ErrorKind::kAccessDenied)) << error;
}

TEST_F(WinPlatformTest, LockIsHeldAcrossAnAtomicReplacement) {
  dir_.Write("set.kvt", "old");
  bool busy = false;
  int error = 0;
  auto lock = platform_->LockFile(dir_.Path("set.kvt"), &busy, &error);
  ASSERT_NE(lock, nullptr) << error;
  // The lock belongs to a handle and not to the process, so a second attempt from the same process
  // is refused as well.
  EXPECT_EQ(platform_->LockFile(dir_.Path("set.kvt"), &busy, &error), nullptr);
  EXPECT_TRUE(busy);

  auto file = platform_->NewAtomicFile(dir_.Path("set.kvt"), &error);
  ASSERT_NE(file, nullptr) << error;
  ASSERT_EQ(file->Append("saved"), 0);
  // Commit puts a different file at the path. A lock that stayed only on the replaced file would
  // let the next LockFile succeed.
  ASSERT_EQ(file->Commit(), 0);
  // Readers that share reading only are not kept out by the lock.
  EXPECT_EQ(dir_.Read("set.kvt"), "saved");
  // Cleared so that the next check cannot pass on the value left from the first attempt.
  busy = false;
  EXPECT_EQ(platform_->LockFile(dir_.Path("set.kvt"), &busy, &error), nullptr);
  EXPECT_TRUE(busy);
  // A second save while the lock is held.
  file = platform_->NewAtomicFile(dir_.Path("set.kvt"), &error);
  ASSERT_NE(file, nullptr) << error;
  ASSERT_EQ(file->Append("saved again"), 0);
  ASSERT_EQ(file->Commit(), 0);
  EXPECT_EQ(dir_.Read("set.kvt"), "saved again");

  // Releasing the lock must free the file now at the path, not just the one that was locked at
  // first.
  lock.reset();
  auto again = platform_->LockFile(dir_.Path("set.kvt"), &busy, &error);
  EXPECT_NE(again, nullptr) << error;
}

TEST_F(WinPlatformTest, StaleTemporaryFilesGoWhenAListingMeetsThemLiveOnesStay) {
  dir_.Write(".kelmot-tmp-dead", "left by a crash");
  // Removal takes two things, an old write time and no live mark. This file has both, the fresh
  // one has only the missing mark, and the live one below has only the old time.
  dir_.SetWriteTime(".kelmot-tmp-dead", Utc(2020, 1, 1, 0, 0, 0));
  dir_.Write(".kelmot-tmp-fresh", "just made");
  std::wstring live_path;
  int slot = -1;
  DWORD error = 0;
  // The folder must end with a separator, as root() does here. The open handle carries the live
  // mark, so it has to outlast the listing.
  Handle live = CreateTempFile(Widen(dir_.root()), 0, &live_path, &slot, &error);
  ASSERT_TRUE(live.ok()) << error;
  FILETIME old{};
  SYSTEMTIME then = Utc(2020, 1, 1, 0, 0, 0);
  SystemTimeToFileTime(&then, &old);
  // Only the last write time is set back, which leaves the mark as the one thing that protects the
  // file.
  SetFileTime(live.get(), nullptr, nullptr, &old);

  Collect seen;
  ASSERT_EQ(platform_->ListDirectory(dir_.root(), &seen), 0);
  EXPECT_FALSE(dir_.Exists(".kelmot-tmp-dead"));
  EXPECT_TRUE(dir_.Exists(".kelmot-tmp-fresh"));
  EXPECT_NE(GetFileAttributesW(live_path.c_str()), INVALID_FILE_ATTRIBUTES);

  // An ending run removes the temporary files it is writing.
  RemoveTempFilesNow();
  // Closed before the check because the name of a deleted file can remain until its last handle is
  // gone.
  live.Reset();
  EXPECT_EQ(GetFileAttributesW(live_path.c_str()), INVALID_FILE_ATTRIBUTES);
  ForgetTempFile(slot);
}

TEST_F(WinPlatformTest, AccessRightsTravelFromOneFileToAnother) {
  dir_.Write("from.txt", "x");
  dir_.Write("to.txt", "y");
  // The audit list is handed out under the security privilege only.
  ASSERT_EQ(platform_->EnablePrivileges(), 0);
  std::unique_ptr<SecurityInfo> info;
  int code = platform_->GetSecurity(dir_.root(), "from.txt", &info);
  if (code == ERROR_PRIVILEGE_NOT_HELD) GTEST_SKIP() << "the security privilege is not held here";
  ASSERT_EQ(code, 0);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(platform_->SetSecurity(dir_.root(), "to.txt", *info), 0);
  code = platform_->SetSecurity(dir_.root(), "missing.txt", *info);
  EXPECT_TRUE(platform_->IsError(code, ErrorKind::kNotFound)) << code;
  std::unique_ptr<SecurityInfo> none;
  code = platform_->GetSecurity(dir_.root(), "missing.txt", &none);
  EXPECT_TRUE(platform_->IsError(code, ErrorKind::kNotFound)) << code;
  // A failed read must leave the caller's pointer empty.
  EXPECT_EQ(none, nullptr);
}

TEST(WinTextTest, SetFileTextUsesTheCodePageWhereItHoldsTheText) {
  // No ANSI code page holds this character.
  const std::string smile = "\xF0\x9F\x98\x80.txt";
  // With UTF-8 as the ANSI code page the character could be held, and the expectation below would
  // be wrong.
  if (GetACP() == CP_UTF8) GTEST_SKIP() << "the ANSI code page is UTF-8 here";
  EXPECT_TRUE(SetFileCodePageHolds("plain\\ascii.txt"));
  EXPECT_FALSE(SetFileCodePageHolds(smile));
  // Text that is not valid UTF-8 is refused too, not stored with replacement characters.
  EXPECT_FALSE(SetFileCodePageHolds("\xFF\xFE not UTF-8"));
  std::string line;
  // False for a line of ASCII alone, while the line with byte E9 further down gives true and its
  // UTF-8 form.
  EXPECT_FALSE(SetFileLineToUtf8("ascii | 1 | 2 | 3", &line));
  if (GetACP() != 1252) GTEST_SKIP() << "the rest needs code page 1252";
  const std::string cafe = "caf\xC3\xA9.txt";
  ASSERT_TRUE(SetFileCodePageHolds(cafe));
  std::string bytes;
  // Code page 1252 holds the accented letter in the single byte E9, where UTF-8 takes two, C3 A9.
  AppendInSetFileCodePage(cafe, &bytes);
  EXPECT_EQ(bytes, "caf\xE9.txt");
  ASSERT_TRUE(SetFileLineToUtf8(bytes, &line));
  EXPECT_EQ(line, cafe);
}

TEST(WinTextTest, WideAndNarrowRoundTrip) {
  // The texts cover the empty string and UTF-8 sequences of one, two, three and four bytes; the
  // last becomes a surrogate pair in UTF-16.
  for (const std::string text : {"", "plain", "caf\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"}) {
    EXPECT_EQ(Narrow(Widen(text)), text);
  }
  // A round trip would also pass if both directions erred alike, so one value is fixed: CE A9
  // gives 0x0E * 64 + 0x29 = 0x3A9.
  EXPECT_EQ(Widen("\xCE\xA9"), std::wstring(L"\x03A9"));
}

}  // namespace
}  // namespace kelmot::win
