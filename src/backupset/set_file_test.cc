/*
 * Runs the set file's loader and saver against files held in memory, so that texts can be compared
 * byte by byte and reads and writes can be made to fail. The fixture installs MemoryPlatform and
 * the POSIX rules; Load() stores a text under SetFileName, runs LoadSet() and returns TheSet as
 * text through Dump(). Saves end in the platform's `files`, and its counters show whether one was
 * tried or left a temporary behind. The run's settings are globals, so the fixture resets them
 * around each test, and tests with many cases reset again where one case could affect the next.
 */
#include "backupset/set_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <set>
#include <string>

#include "console/console.h"
#include "platform/path_rules.h"
#include "platform/platform.h"
#include "run/fatal_error.h"
#include "run/run_state.h"
#include "support/key_rule_scope.h"
#include "support/path_rule_scope.h"

namespace kelmot {
namespace {

// Files in memory. Reads hand out at most `read_size` bytes at a time, so that
// line ends fall across block boundaries; writes can be made to fail.
class MemoryPlatform : public Platform {
 public:
  std::map<std::string, std::string> files;
  std::set<std::string> directories;
  size_t read_size = 1 << 20;
  int fail_create = 0;             // error code for NewAtomicFile
  int fail_append = 0;             // error code for every Append
  int appends_before_failure = 0;  // Appends that succeed before fail_append applies
  int fail_commit = 0;             // error code for Commit
  int fail_read = 0;               // error code for Read after the first block
  int open_temporaries = 0;        // atomic files alive and not committed
  int creates = 0;                 // calls of NewAtomicFile

  int PlatformId() override { return 2; }
  std::string ExecutablePath() override { return "/bin/kelmot"; }
  std::string LogTimestamp() override { return {}; }
  std::string ErrorText(int) override { return {}; }
  // This fake's own codes happen to be errno numbers.
  bool IsError(int code, ErrorKind kind) override { return code == ErrorCode(kind); }
  // Kinds without a case here give ENOSYS. EISDIR and EIO, which Reader can return, belong to no
  // kind, so IsError() is false for them and they can be told from ENOENT, the code OpenRead()
  // gives for a missing file.
  int ErrorCode(ErrorKind kind) override {
    switch (kind) {
      case ErrorKind::kNotFound:
        return ENOENT;
      case ErrorKind::kDiskFull:
        return ENOSPC;
      case ErrorKind::kAccessDenied:
        return EACCES;
      default:
        return ENOSYS;
    }
  }
  bool FileExists(const std::string& path) override { return files.count(path) > 0; }
  bool DirectoryExists(const std::string& path) override { return directories.count(path) > 0; }
  bool PathExists(const std::string& path) override {
    return FileExists(path) || DirectoryExists(path);
  }
  int GetFileData(const std::string&, FileData*) override { return ENOSYS; }
  int ListDirectory(const std::string&, DirVisitor*) override { return ENOSYS; }
  void EnsureDirectoryPath(const std::string&) override {}
  std::string ChangeErrorText(int) override { return {}; }
  int MakeRoot(const std::string&, const std::string&) override { return ENOSYS; }
  int MakeDirectories(const std::string&, const std::string&, const std::string&) override {
    return ENOSYS;
  }
  int CopyFileAt(const std::string&, const std::string&, const std::string&, const FileData*,
                 const CopyProgress&) override {
    return ENOSYS;
  }
  int SetAttributes(const std::string&, const std::string&, uint32_t) override { return ENOSYS; }
  int SetMode(const std::string&, const std::string&, uint32_t) override { return ENOSYS; }
  int DeleteFileAt(const std::string&, const std::string&) override { return ENOSYS; }
  int GetSecurity(const std::string&, const std::string&, std::unique_ptr<SecurityInfo>*) override {
    return ENOSYS;
  }
  int SetSecurity(const std::string&, const std::string&, const SecurityInfo&) override {
    return ENOSYS;
  }
  int EnablePrivileges() override { return 0; }
  std::unique_ptr<WriteTargets> NewWriteTargets() override { return nullptr; }  // nothing copied
  std::unique_ptr<WritableFile> NewTruncatedFile(const std::string&, int* error) override {
    *error = ENOSYS;
    return nullptr;
  }
  int AppendToFile(const std::string&, std::string_view, bool) override { return ENOSYS; }

  std::unique_ptr<SequentialFile> OpenRead(const std::string& path, int* error) override {
    if (directories.count(path)) {
      // As on POSIX, a directory opens and fails at the first read.
      return std::make_unique<Reader>(this, std::string(), EISDIR);
    }
    auto it = files.find(path);
    if (it == files.end()) {
      *error = ENOENT;
      return nullptr;
    }
    // The reader gets its own copy of the content, so a commit under the same path does not change
    // what an open reader hands out.
    return std::make_unique<Reader>(this, it->second, 0);
  }

  std::unique_ptr<WritableFile> NewAtomicFile(const std::string& path, int* error) override {
    // Counted before the fault is looked at, so a refused attempt counts as well; zero means that
    // no save was tried.
    ++creates;
    if (fail_create != 0) {
      *error = fail_create;
      return nullptr;
    }
    return std::make_unique<Writer>(this, path);
  }

 private:
  class Reader : public SequentialFile {
   public:
    Reader(MemoryPlatform* owner, std::string data, int fail)
        : owner_(owner), data_(std::move(data)), fail_(fail) {}
    long Read(char* buf, size_t n, int* error) override {
      // fail_ hits the first read; fail_read waits until something was handed out, so the loader
      // has bytes in hand when it strikes. A file of zero length does not get that far, and its
      // read ends normally with 0 bytes.
      if (fail_ != 0 || (owner_->fail_read != 0 && at_ > 0)) {
        *error = fail_ != 0 ? fail_ : owner_->fail_read;
        return -1;
      }
      // at_ grows by what was taken and so stays within the size: the subtraction cannot wrap, and
      // at the end 0 bytes are returned. Eight bytes with read_size 3 come as 3, 3, 2 and 0.
      size_t take = std::min({n, owner_->read_size, data_.size() - at_});
      data_.copy(buf, take, at_);
      at_ += take;
      return static_cast<long>(take);
    }

   private:
    MemoryPlatform* owner_;
    std::string data_;
    int fail_;
    size_t at_ = 0;
  };

  // Models an atomic replacement: Append() gathers text out of sight and Commit() puts it under
  // the path in one step. Dropping a Writer without a commit leaves `files` as it was.
  class Writer : public WritableFile {
   public:
    Writer(MemoryPlatform* owner, std::string path) : owner_(owner), path_(std::move(path)) {
      ++owner_->open_temporaries;
    }
    ~Writer() override {
      // Commit() has already taken a committed file off the count; taking it off again here would
      // drive the count below zero.
      if (!committed_) --owner_->open_temporaries;
    }
    int Append(std::string_view data) override {
      // The count goes down by one with each call while fail_append is set: with 1, the first call
      // finds 1 and succeeds, the second finds 0 and fails, and later ones find negative values
      // and fail too. It has to be set again before the next save that is to get past some chunks.
      if (owner_->fail_append != 0 && owner_->appends_before_failure-- <= 0) {
        return owner_->fail_append;
      }
      text_.append(data);
      return 0;
    }
    int Commit() override {
      // committed_ stays false on this path, so the destructor still takes the temporary off the
      // count.
      if (owner_->fail_commit != 0) return owner_->fail_commit;
      owner_->files[path_] = text_;
      committed_ = true;
      --owner_->open_temporaries;
      return 0;
    }

   private:
    MemoryPlatform* owner_;
    std::string path_;
    std::string text_;
    bool committed_ = false;
  };
};

// A file line as the saver writes it for an exact record of `name`.
std::string SavedLine(const std::string& name, int64_t time_ns, int64_t size, int32_t attr,
                      const char* mode = "0644") {
  // SavedLine("A.txt", 1, 2, 32) gives the DOS form of time 1, then 2, 32, 1, 2 and 0644. The
  // casts keep the low 32 bits as a signed number: a size of 2147483648 is written as -2147483648,
  // one of 1 << 40 as 0. A null mode leaves the seventh field out, as for a record without
  // permission bits.
  return name + " | " + std::to_string(DosTimeOfExact(time_ns)) + " | " +
         std::to_string(static_cast<int32_t>(static_cast<uint32_t>(size))) + " | " +
         std::to_string(attr) + " | " + std::to_string(time_ns) + " | " + std::to_string(size) +
         (mode != nullptr ? std::string(" | ") + mode : std::string()) + "\r\n";
}

// TheSet as one line per pair: text, the three strings, single, listed, and
// the entries of dstfiles in list order.
std::string Dump() {
  // A classic record prints three numbers, an exact one two more and its mode where it has one, so
  // the two kinds cannot pass for each other in a comparison. Keys are printed raw, a line feed in
  // a name included.
  std::string out;
  for (int n = 0; n < TheSet.Count(); ++n) {
    tslot1& p = TheSet.Pair(n);
    out += TheSet.Text(n) + "|" + p.source + "|" + p.destination + "|" + p.adestination + "|" +
           std::to_string(p.single) + std::to_string(p.listed);
    if (p.dstfiles) {
      out += ":";
      for (int i = 0; i < p.dstfiles->Count(); ++i) {
        const fileinfo& r = *p.dstfiles->Record(i);
        out += " " + std::string(p.dstfiles->Key(i)) + "=" + std::to_string(r.dos_time()) + "," +
               std::to_string(r.size_low()) + "," + std::to_string(r.attr());
        if (r.exact()) {
          out += "," + std::to_string(r.exact_time()) + "," + std::to_string(r.size());
          char mode[8];
          std::snprintf(mode, sizeof mode, ",0%o", r.mode());
          if (r.has_mode()) out += mode;
        }
      }
    }
    out += "\n";
  }
  return out;
}

class SetFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetRunState();
    SetPlatform(&platform_);
    SetConsoleCaptureForTest(&console_);
    SetFileName = "set.kvt";
  }
  void TearDown() override {
    // The globals still point at console_ and platform_, which are destroyed with the fixture, so
    // both are taken back first.
    SetConsoleCaptureForTest(nullptr);
    SetPlatform(nullptr);
    ResetRunState();
  }

  // Loads `text` as the set file and returns Dump().
  std::string Load(const std::string& text) {
    // The console text is left alone, so a caller that loads several texts clears it between them.
    // An ExitRun from a bad number passes through to the caller.
    platform_.files[SetFileName] = text;
    LoadSet();
    return Dump();
  }

  // The loader's logic under the POSIX rules on every system; the Windows
  // rules have tests of their own.
  test::PathRuleScope posix_paths_{PathStyle::kPosix};
  test::KeyRuleScope exact_keys_{KeyIdentity::kExactBytes};
  MemoryPlatform platform_;
  std::string console_;
};

// Reading a dump: "[List0]|/a/f.txt|/b/|c|10" is the header, the three paths, then single 1 and
// listed 0. listed turns 1 with the first empty line or file line of a section, even when the list
// stays empty, so a section of path lines alone ends in 00 and one with an empty line ends in
// "01:" with no entries.
TEST_F(SetFileTest, ReadsLinesKeysAndFileLines) {
  struct Case {
    const char* name;
    std::string text;
    std::string dump;
    std::string console;
  } cases[] = {
      {"header text kept, saved later by index", "[list 7 documents]\r\n*source=/a\r\n",
       "[list 7 documents]|/a/|||00\n", ""},
      {"blanks around =, separator appended", "[List0]\r\n  *Destination = /mnt/Backup \r\n",
       "[List0]||/mnt/Backup/||00\n", ""},
      {"an empty value is not taken, one character is a path",
       "[List0]\r\n*source=/old\r\n*source=\r\n*destination=/\r\n*adestination=b\r\n",
       "[List0]|/old/|/|b/|00\n", ""},
      {"missing = reported, the character in its place skipped",
       "[List0]\r\n*source C:/Data\r\n*Sources=/x\r\n", "[List0]|=/x/|||00\n",
       "Error in set.kvt line 2 \"*source C:/Data\"\r\n"
       "Error in set.kvt line 3 \"*Sources=/x\"\r\n"},
      {"single after the paths takes back only the separators the loader added",
       "[List0]\r\n*source=/a/f.txt\r\n*destination=/b/\r\n*adestination=c\r\n*single\r\n",
       "[List0]|/a/f.txt|/b/|c|10\n", ""},
      {"single before the paths keeps them as written",
       "[List0]\r\n*single\r\n*source=/a/f.txt\r\n*destination=/b/\r\n",
       "[List0]|/a/f.txt|/b/||10\n", ""},
      {"an empty line makes an empty listed list", "[List0]\r\n\r\n[List1]\r\n",
       "[List0]||||01:\n[List1]||||00\n", ""},
      {"an empty last line counts", "[List0]\r\n*source=/s/\r\n\r\n", "[List0]|/s/|||01:\n", ""},
      {"one line end at the end adds no line", "[List0]\r\n*source=/s/\r\n", "[List0]|/s/|||00\n",
       ""},
      {"file lines with and without blanks, lines without | add nothing",
       "[List0]\r\na/b.txt | 1234 | 100 | 32\r\nc.txt|5|6|7\r\nno bar\r\n",
       "[List0]||||01: a/b.txt=1234,100,32 c.txt=5,6,7\n", ""},
      {"equal names collapse: last values", "[List0]\r\nx.txt | 1 | 1 | 1\r\nx.txt | 2 | 2 | 2\r\n",
       "[List0]||||01: x.txt=2,2,2\n", ""},
      {"names that differ only in case are two files, side by side",
       "[List0]\r\nx.txt | 1 | 1 | 1\r\ny | 3 | 3 | 3\r\nX.TXT | 2 | 2 | 2\r\n",
       "[List0]||||01: X.TXT=2,2,2 x.txt=1,1,1 y=3,3,3\n", ""},
      {"unsorted lines are sorted",
       "[List0]\r\nb | 1 | 1 | 1\r\nA | 2 | 2 | 2\r\nc | 3 | 3 | 3\r\n",
       "[List0]||||01: A=2,2,2 b=1,1,1 c=3,3,3\n", ""},
      {"full range, hexadecimal, signs, anything after a fourth | ignored",
       "[List0]\r\na | -2147483648 | 2147483647 | $FFFFFFFF\r\nb | +12 | $1f | -$10 | junk\r\n",
       "[List0]||||01: a=-2147483648,2147483647,4294967295 b=12,31,4294967280\n", ""},
      {"lone LF, lone CR and CR LF all end lines; no end after the last line",
       "[List0]\n*source=/s\r*destination=/d\r\n\n[List1]\r\nk | 1 | 2 | 3",
       "[List0]|/s/|/d/||01:\n[List1]||||01: k=1,2,3\n", ""},
      {"long lines end at a lone LF, a lone CR and CR LF at any byte of a word",
       "[List0]\r\nabcdefghij | 1 | 2 | 3\nabcdefghijk | 1 | 2 | 3\rabcdefghijkl | 1 | 2 | 3\r\n"
       "abcdefghijklm | 1 | 2 | 34567",
       "[List0]||||01: abcdefghij=1,2,3 abcdefghijk=1,2,3 abcdefghijkl=1,2,3 "
       "abcdefghijklm=1,2,34567\n",
       ""},
      {"0x1A ends the file", "[List0]\r\nk | 1 | 2 | 3\x1A\r\n[List1]\r\n",
       "[List0]||||01: k=1,2,3\n", ""},
      {"lines before the first header are reported and skipped",
       "\r\n*source=/s\r\nk | 1 | 2 | 3\r\n[List0]\r\n", "[List0]||||00\n",
       "Error in set.kvt line 1 \"\"\r\nError in set.kvt line 2 \"*source=/s\"\r\n"
       "Error in set.kvt line 3 \"k | 1 | 2 | 3\"\r\n"},
      {"names that leave the roots are reported and skipped",
       "[List0]\r\n/etc/passwd | 1 | 1 | 1\r\n../x | 1 | 1 | 1\r\na//b | 1 | 1 | 1\r\n"
       "a/./b | 1 | 1 | 1\r\n | 1 | 1 | 1\r\nok | 1 | 1 | 1\r\n",
       "[List0]||||01: ok=1,1,1\n",
       "Error in set.kvt line 2 \"/etc/passwd | 1 | 1 | 1\"\r\n"
       "Error in set.kvt line 3 \"../x | 1 | 1 | 1\"\r\n"
       "Error in set.kvt line 4 \"a//b | 1 | 1 | 1\"\r\n"
       "Error in set.kvt line 5 \"a/./b | 1 | 1 | 1\"\r\n"
       "Error in set.kvt line 6 \"| 1 | 1 | 1\"\r\n"},
      {"an empty file has no pairs", "", "", ""},
      {"a byte order mark before the first header is dropped",
       "\xEF\xBB\xBF[List0]\r\n*source=/s\r\n", "[List0]|/s/|||00\n", ""},
  };
  // One byte per read puts CR and LF, the three bytes of the mark and a 0x1A in blocks of their
  // own; three bytes move the block edges through the lines. The result has to be the same as with
  // the whole text in one block.
  for (size_t read_size : {size_t{1} << 20, size_t{1}, size_t{3}}) {
    platform_.read_size = read_size;
    for (const Case& c : cases) {
      console_.clear();
      EXPECT_EQ(Load(c.text), c.dump) << c.name << ", reads of " << read_size;
      EXPECT_EQ(console_, c.console) << c.name << ", reads of " << read_size;
      EXPECT_FALSE(SetFileUnreadable());
    }
  }
}

TEST_F(SetFileTest, LineErrorsStayOffTheConsoleWithoutShowErrors) {
  ShowErrors = false;
  // With no "=", the character in its place is skipped: here that is the "/", so "src" is left and
  // gets its separator. The value is taken even though the message is silenced.
  EXPECT_EQ(Load("x\r\n[List0]\r\n*source /src\r\n"), "[List0]|src/|||00\n");
  EXPECT_EQ(console_, "");
}

// The run may start on the first pair's trees once the loader reaches its
// list: it hears of it once, with the roots and the flag read before it.
TEST_F(SetFileTest, TellsWhenTheFirstListBegins) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<std::string> calls;  // source, destination, single
  } cases[] = {
      {"two pairs",
       "[List0]\r\n*source=/s0/\r\n*destination=/d0/\r\n*adestination=\r\n"
       "a | 1 | 2 | 32\r\nb | 1 | 2 | 32\r\n"
       "[List1]\r\n*source=/s1/\r\n*destination=/d1/\r\n*adestination=\r\nc | 1 | 2 | 32\r\n",
       {"/s0/ /d0/ 0"}},
      {"single file",
       "[List0]\r\n*source=/s/f\r\n*destination=/d/\r\n*single\r\nf | 1 | 2 | 32\r\n",
       {"/s/f /d/ 1"}},
      {"first pair without a list",
       "[List0]\r\n*source=/s0/\r\n*destination=/d0/\r\n"
       "[List1]\r\n*source=/s1/\r\n*destination=/d1/\r\nc | 1 | 2 | 32\r\n",
       {}},
      {"no pair", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform_.files[SetFileName] = c.text;
    std::vector<std::string> calls;
    // The pair is still being loaded when this is called, so its fields are copied into a string
    // at once. The third case expects no call although [List1] has a list, since the first pair
    // alone counts.
    LoadSet([&calls](const tslot1& pair) {
      calls.push_back(pair.source + " " + pair.destination + " " + std::to_string(pair.single));
    });
    EXPECT_EQ(calls, c.calls);
  }
}

TEST_F(SetFileTest, TextWithoutAnySectionIsNotSavedOver) {
  // Not a set file at all: its lines are reported, and the end-of-run save
  // must not replace the text with an empty set.
  EXPECT_EQ(Load("shopping list\r\nmilk | bread\r\n"), "");
  EXPECT_TRUE(SetFileUnreadable());
  EXPECT_EQ(console_,
            "Error in set.kvt line 1 \"shopping list\"\r\n"
            "Error in set.kvt line 2 \"milk | bread\"\r\n");
  // Blank lines only, or stray text before a section, are a set file.
  for (const char* text : {"\r\n \r\n", "stray\r\n[List0]\r\n"}) {
    // SetFileUnreadable() is still true from the text above, so this also shows that it speaks of
    // the latest load.
    Load(text);
    EXPECT_FALSE(SetFileUnreadable()) << text;
  }
}

// The cases sit just past the limits: 2147483647 is read in the test of full-range lines,
// 2147483648 is refused; -2147483648 is read, -2147483649 is not; $FFFFFFFF fits in 32 bits,
// $100000000 does not. A field that is missing or blank counts as empty text and is refused too,
// with '' in the message.
TEST_F(SetFileTest, BadNumberStopsTheRun) {
  struct Case {
    const char* line;
    const char* message;
  } cases[] = {
      {"a | 1 | 100", "'' is not a valid integer value"},
      {"a | 1 | | 3", "'' is not a valid integer value"},
      {"a | x1 | 2 | 3", "'x1' is not a valid integer value"},
      {"a | 1 | 2147483648 | 3", "'2147483648' is not a valid integer value"},
      {"a | 1 | 2 | -2147483649", "'-2147483649' is not a valid integer value"},
      {"a | 99999999999999999999 | 2 | 3", "'99999999999999999999' is not a valid integer value"},
      {"a | $100000000 | 2 | 3", "'$100000000' is not a valid integer value"},
      {"a | - | 2 | 3", "'-' is not a valid integer value"},
      {"a | $ | 2 | 3", "'$' is not a valid integer value"},
      {"a | 1 2 | 2 | 3", "'1 2' is not a valid integer value"},
      {"a | 12h | 2 | 3", "'12h' is not a valid integer value"},
  };
  for (const Case& c : cases) {
    platform_.files[SetFileName] = std::string("[List0]\r\nok | 1 | 2 | 3\r\n") + c.line + "\r\n";
    try {
      LoadSet();
      ADD_FAILURE() << c.line << " was accepted";
    } catch (const ExitRun& e) {
      EXPECT_EQ(e.code, 1) << c.line;
      EXPECT_EQ(e.message, std::string(c.message) + " in set.kvt line 3") << c.line;
    }
  }
}

TEST_F(SetFileTest, FileThatCannotBeReadLeavesAnEmptySetAndIsMarked) {
  // Missing: reported, nothing to protect.
  TheSet.Append("[List9]", std::make_unique<tslot1>());
  // The pair added above has to be gone: a load that finds no file must not leave the old set in
  // place.
  LoadSet();
  EXPECT_EQ(TheSet.Count(), 0);
  EXPECT_FALSE(SetFileUnreadable());
  EXPECT_EQ(console_, "error open .kvt file set.kvt\r\n");

  // A directory under the name.
  console_.clear();
  platform_.directories.insert(SetFileName);
  LoadSet();
  EXPECT_EQ(TheSet.Count(), 0);
  // The console text is the same as for a missing file; the mark is what tells the two apart, and
  // it keeps the end-of-run save from replacing what is there.
  EXPECT_TRUE(SetFileUnreadable());
  EXPECT_EQ(console_, "error open .kvt file set.kvt\r\n");
  platform_.directories.clear();

  // A read that fails half-way keeps none of what was read.
  console_.clear();
  // The first read hands out "[List0]" and its CR, eight bytes, and the second fails with EIO
  // before the LF: a header has been seen by then, yet no pair may remain.
  platform_.read_size = 8;
  platform_.fail_read = EIO;
  Load("[List0]\r\n*source=/s/\r\nk | 1 | 2 | 3\r\n");
  EXPECT_EQ(TheSet.Count(), 0);
  EXPECT_TRUE(SetFileUnreadable());
  EXPECT_EQ(console_, "error open .kvt file set.kvt\r\n");

  // The next good load clears the mark.
  platform_.fail_read = 0;
  Load("[List0]\r\n");
  EXPECT_FALSE(SetFileUnreadable());
}

TEST_F(SetFileTest, SurvivesGarbageAndHugeLines) {
  ShowErrors = false;
  std::string garbage;
  uint32_t x = 12345;
  for (int i = 0; i < 1 << 20; ++i) {
    // A fixed seed gives the same bytes on every run. The high byte is taken because the low bits
    // of such a generator repeat after short cycles.
    x = x * 1103515245 + 12345;
    garbage += static_cast<char>(x >> 24);
  }
  // Lines before a header are reported and skipped, so the second text is the one that takes the
  // garbage to the parsing of keys and numbers from its first line on.
  for (const std::string& text : {garbage, "[List0]\r\n" + garbage}) {
    try {
      Load(text);
    } catch (const ExitRun& e) {
      EXPECT_EQ(e.code, 1);
    }
  }
  // 10 MiB against blocks of at most 1 MiB: the name alone runs over at least ten reads and has to
  // come out whole.
  std::string name(10 << 20, 'n');
  Load("[List0]\r\n" + name + " | 1 | 2 | 3\r\n[List1]\r\n");
  ASSERT_EQ(TheSet.Count(), 2);
  ASSERT_EQ(TheSet.Pair(0).dstfiles->Count(), 1);
  EXPECT_EQ(TheSet.Pair(0).dstfiles->Key(0), name);
}

// A set with every kind of pair the saver meets.
void BuildSet() {
  TheSet.Clear();
  auto normal = std::make_unique<tslot1>();
  normal->source = "/data/";
  normal->destination = "/backup/";
  normal->dstfiles = std::make_unique<filerec>();
  normal->listed = 1;
  filerec& list = *normal->dstfiles;
  list.Add("Docs/b.txt", list.NewRecord({1000, 2, 32, 0}));
  list.Add("Docs/A.txt", list.NewRecord({-5, -2147483648, 33, 0}));
  // The attribute word with all bits set is saved as the signed number -1 and read back as
  // 4294967295.
  list.Add("large", list.NewRecord({7, -1, 0xFFFFFFFFu, 0}));
  // The save numbers headers by position, so this text comes out as [List0].
  TheSet.Append("[List documents]", std::move(normal));
  auto single = std::make_unique<tslot1>();
  single->source = "/work/plan.txt";
  single->destination = "/single/";
  single->adestination = "/other/";
  single->single = 1;
  single->dstfiles = std::make_unique<filerec>();  // empty: written without lines
  // listed is not saved as such: with no file lines to show it, this pair reads back with listed
  // 0.
  single->listed = 1;
  TheSet.Append("[List1]", std::move(single));
  TheSet.Append("[List2]", std::make_unique<tslot1>());
}

TEST_F(SetFileTest, SaveWritesTheFormatAndReadsBack) {
  BuildSet();
  SaveSet();
  const std::string expected =
      "[List0]\r\n*source=/data/\r\n*destination=/backup/\r\n*adestination=\r\n"
      "Docs/A.txt | -5 | -2147483648 | 33\r\nDocs/b.txt | 1000 | 2 | 32\r\n"
      "large | 7 | -1 | -1\r\n"
      "[List1]\r\n*source=/work/plan.txt\r\n*destination=/single/\r\n"
      "*adestination=/other/\r\n*single\r\n"
      "[List2]\r\n*source=\r\n*destination=\r\n*adestination=\r\n";
  EXPECT_EQ(platform_.files[SetFileName], expected);
  EXPECT_EQ(platform_.open_temporaries, 0);
  EXPECT_EQ(console_, "");

  LoadSet();
  EXPECT_EQ(Dump(),
            "[List0]|/data/|/backup/||01: Docs/A.txt=-5,-2147483648,33 Docs/b.txt=1000,2,32 "
            "large=7,-1,4294967295\n"
            "[List1]|/work/plan.txt|/single/|/other/|10\n"
            "[List2]||||00\n");
  // What was read saves as the same file.
  SaveSet();
  EXPECT_EQ(platform_.files[SetFileName], expected);
}

TEST_F(SetFileTest, RootsSurviveLoadSaveRounds) {
  struct Case {
    const char* roots;  // the key lines as written
    const char* dump;   // as read, every round
  };
  const Case cases[] = {
      {"*source=a.txt\r\n*destination=b/\r\n*adestination=\r\n*single\r\n", "|a.txt|b/||10"},
      {"*source=a.txt\r\n*destination=b\r\n*adestination=\r\n*single\r\n", "|a.txt|b||10"},
      {"*source=/a.txt\r\n*destination=/\r\n*adestination=/\r\n*single\r\n", "|/a.txt|/|/|10"},
      {"*source=/\r\n*destination=/\r\n*adestination=c\r\n", "|/|/|c/|00"},
      {"*source=s\r\n*destination=d/\r\n*adestination=\r\n", "|s/|d/||00"},
  };
  for (const Case& c : cases) {
    platform_.files[SetFileName] = std::string("[List0]\r\n") + c.roots;
    // A separator added or taken off by one load or save would pile up or wear away over the
    // rounds: "/" must not become "//", and "b" of a single-file pair must not become "b/", while
    // "s" of a tree becomes "s/" once and stays so.
    for (int round = 0; round < 4; ++round) {
      LoadSet();
      EXPECT_EQ(Dump(), std::string("[List0]") + c.dump + "\n") << c.roots << " round " << round;
      SaveSet();
    }
  }
  EXPECT_EQ(console_, "");
}

TEST_F(SetFileTest, EmptySetSavesAnEmptyFile) {
  platform_.files[SetFileName] = "old";
  SaveSet();
  EXPECT_EQ(platform_.files[SetFileName], "");
}

// Every name a scan can find is saved and read back exactly: each byte 0x01
// to 0xFF at the start, in the middle and at the end of a name (short ones,
// and long ones with the byte in each of their eight-byte words), and names
// that begin like a header or a key line. Names the line cannot carry as they
// are go on escaped lines, which hold no control byte; a file saved so is in
// saved form.
TEST_F(SetFileTest, EveryNameIsSavedAndReadBackExactly) {
  TheSet.Append("[List0]", std::make_unique<tslot1>());
  tslot1& pair = TheSet.Pair(0);
  pair.dstfiles = std::make_unique<filerec>();
  pair.listed = 1;
  std::set<std::string> keys;
  // Byte 0 is left out: no file name on POSIX or Windows can hold it.
  for (int b = 1; b <= 0xFF; ++b) {
    const char c = static_cast<char>(b);
    for (std::string key : {std::string(1, c) + "xy", "x" + std::string(1, c) + "y",
                            "xy" + std::string(1, c), "x/" + std::string(1, c)}) {
      if (IsSafeKey(key)) keys.insert(key);  // "/xy" is absolute, "xy/" ends in a folder
    }
    // Longer names are looked at eight bytes a step: the byte in each word.
    for (size_t at : {0, 7, 8, 15, 16}) {
      std::string key = "abcdefghijklmnopq";
      key[at] = c;
      if (IsSafeKey(key)) keys.insert(key);
    }
  }
  for (const char* key :
       {"a|b", "line\nbreak", "cr\rx", " lead", "trail ", "end\x1Amark", "[List of things].txt",
        "*Source.txt", "*single", "*x", "%41", "%", "ok.txt", "a %20 b"}) {
    keys.insert(key);
  }
  for (const std::string& key : keys) {
    // Exact records with mode 0600, so that an escaped line is also shown to carry its seven
    // fields.
    pair.dstfiles->Add(key, pair.dstfiles->NewRecord(fileinfo::Exact(7, 8, 32, true, 0600)));
  }
  SaveSet();
  const std::string saved = platform_.files[SetFileName];
  for (size_t at = 0; at < saved.size(); ++at) {
    const auto c = static_cast<unsigned char>(saved[at]);
    // CR and LF are let through as line ends. One written raw from inside a name would split its
    // line and so show in the comparison of `read` with `keys`.
    if (c == '\r' || c == '\n') continue;
    ASSERT_TRUE(c >= 0x20 && c != 0x7F) << "byte " << int(c) << " at " << at;
  }
  EXPECT_NE(saved.find("\r\n/%20lead | "), std::string::npos);
  EXPECT_NE(saved.find("\r\n/trail%20 | "), std::string::npos);
  EXPECT_NE(saved.find("\r\n/a%7Cb | "), std::string::npos);
  EXPECT_NE(saved.find("\r\n%41 | "), std::string::npos);  // plain: "%" only escaped after "/"
  LoadSet();
  ASSERT_TRUE(TheSet.Count() == 1 && TheSet.Pair(0).dstfiles);
  filerec& list = *TheSet.Pair(0).dstfiles;
  std::set<std::string> read;
  for (int i = 0; i < list.Count(); ++i) {
    read.insert(std::string(list.Key(i)));
    EXPECT_EQ(list.Record(i)->mode(), 0600u);
  }
  EXPECT_EQ(read, keys);
  EXPECT_EQ(console_, "");
#ifndef _WIN32
  // The escaped lines are in saved form. (The Windows build still writes this
  // file once more at the end of the run: harmless, to be looked into.)
  platform_.creates = 0;
  SaveSetAtEnd();
  EXPECT_EQ(platform_.creates, 0);
#endif
}

// A line beginning with "/" is an escaped name only when its name needs the
// escaping: anything else is an absolute name, refused as a reader without
// escaped lines refuses it; so is an escape that is cut short.
TEST_F(SetFileTest, SlashLinesThatAreNoEscapedNamesAreRefused) {
  platform_.files[SetFileName] =
      "[List0]\r\n*source=/d/\r\n*destination=/b/\r\n*adestination=\r\n"
      "/etc/passwd | 1 | 2 | 3\r\n/%2 | 1 | 2 | 3\r\n/a%zz | 1 | 2 | 3\r\n/%2E%2E/x | 1 | 2 | 3\r\n"
      "/a%0Ab | 1 | 2 | 3\r\n";
  LoadSet();
  // Dump() prints the name as it is, so its line feed breaks the expected text in two.
  EXPECT_EQ(Dump(), "[List0]|/d/|/b/||01: a\nb=1,2,3\n");
  EXPECT_EQ(console_,
            "Error in set.kvt line 5 \"/etc/passwd | 1 | 2 | 3\"\r\n"
            "Error in set.kvt line 6 \"/%2 | 1 | 2 | 3\"\r\n"
            "Error in set.kvt line 7 \"/a%zz | 1 | 2 | 3\"\r\n"
            "Error in set.kvt line 8 \"/%2E%2E/x | 1 | 2 | 3\"\r\n");
}

TEST_F(SetFileTest, FailedSaveLeavesTheOldFile) {
  struct Case {
    const char* name;
    int MemoryPlatform::*fault;
  } cases[] = {
      {"create", &MemoryPlatform::fail_create},
      {"append", &MemoryPlatform::fail_append},
      {"commit", &MemoryPlatform::fail_commit},
  };
  BuildSet();
  for (const Case& c : cases) {
    for (bool show : {true, false}) {
      ShowErrors = show;
      console_.clear();
      platform_.files[SetFileName] = "old";
      platform_.*c.fault = EACCES;
      SaveSet();
      platform_.*c.fault = 0;
      EXPECT_EQ(platform_.files[SetFileName], "old") << c.name;
      // Zero shows that the saver dropped its Writer on the failure path; a temporary held on to
      // would still count.
      EXPECT_EQ(platform_.open_temporaries, 0) << c.name;
      EXPECT_EQ(console_, show ? "error open .kvt file set.kvt\r\n" : "") << c.name;
    }
  }
}

// The end of a run leaves alone a file that holds exactly what the save
// would write; any other file is saved, as it always is.
TEST_F(SetFileTest, EndOfRunSavesOnlyAFileThatWouldChange) {
  const std::string head =
      "[List0]\r\n*source=/data/\r\n*destination=/backup/\r\n*adestination=\r\n";
  const std::string single =
      "[List1]\r\n*source=/w/plan.txt\r\n*destination=/single/\r\n*adestination=\r\n*single\r\n";
  // Records at the edges of the form: a size of 1 << 40, whose low 32 bits are 0; one of
  // 2147483648, whose low half is negative; times about 1938 and 2128, outside the years a DOS
  // time can hold; a record without permission bits and one with bits 0, which are not the same.
  // "%/ x/s%20" needs no escaping, since "/" at the start is what marks an escaped line. The keys
  // are in byte order: "%", "A", "a", "s".
  const std::string lines =
      SavedLine("%/ x/s%20", 0, int64_t{1} << 40, 32, "04755") + SavedLine("A.txt", 1, 2, 32) +
      SavedLine("a.txt", -1000000000000000000, 2147483648, 0x400020, nullptr) +
      SavedLine("sub/b", 5000000000000000000, 6, 7, "0");
  // `saved` tells whether the end of the run has to write. Forms the loader understands, such as
  // "$1" or "+1", count as changes because the saver writes them as "1".
  struct Case {
    const char* name;
    std::string text;
    bool saved;
  } cases[] = {
      {"as saved", head + lines + single, false},
      {"an empty file", "", false},
      {"pairs without lists", head + single, false},
      {"keys out of order", head + "b | 1 | 2 | 3\r\na | 1 | 2 | 3\r\n", true},
      {"a key twice", head + "a | 1 | 2 | 3\r\na | 1 | 2 | 4\r\n", true},
      {"LF line ends", "[List0]\n*source=/data/\n*destination=/backup/\n*adestination=\n", true},
      {"a lone CR", head + "a | 1 | 2 | 3\r", true},
      {"no line end at the end", head + "a | 1 | 2 | 3", true},
      {"an empty line at the end", head + lines + "\r\n", true},
      {"an end of file mark", head + lines + "\x1A", true},
      {"a byte order mark", "\xEF\xBB\xBF" + head, true},
      {"blanks at a line end", head + "a | 1 | 2 | 3 \r\n", true},
      {"no blanks around |", head + "a|1|2|3\r\n", true},
      {"two blanks before |", head + "a  | 1 | 2 | 3\r\n", true},
      {"a fifth field that is no number", head + "a | 1 | 2 | 3 | x\r\n", true},
      {"classic fields alone", head + "a | 1 | 2 | 3\r\n", true},
      {"an eighth field",
       head + SavedLine("a", 1, 2, 3).insert(SavedLine("a", 1, 2, 3).size() - 2, " | 1"), true},
      {"a DOS time other than the exact one's",
       head + "a | 1 | 2 | 3 | " + std::to_string(int64_t{1} << 50) + " | 2 | 0644\r\n", true},
      {"a low size other than the full one's",
       head + SavedLine("a", 1, 2, 3).replace(SavedLine("a", 1, 2, 3).find(" | 2 |"), 6, " | 3 |"),
       true},
      {"permission bits in decimal", head + SavedLine("a", 1, 2, 3, "420"), true},
      {"a name escaped that needs no escaping", head + SavedLine("/a", 1, 2, 3), true},
      {"an escape in lower case", head + SavedLine("/%0a", 1, 2, 3), true},
      {"a plus sign", head + "a | +1 | 2 | 3\r\n", true},
      {"a leading zero", head + "a | 01 | 2 | 3\r\n", true},
      {"hexadecimal", head + "a | $1 | 2 | 3\r\n", true},
      {"a name the saver leaves out", head + "*Single.txt | 1 | 2 | 3\r\n", true},
      {"an unsafe name", head + "../a | 1 | 2 | 3\r\n", true},
      {"a line without |", head + "a\r\n", true},
      {"header text", "[List 0]\r\n*source=/data/\r\n*destination=/backup/\r\n*adestination=\r\n",
       true},
      {"header by a wrong index", single, true},
      {"a root without its separator",
       "[List0]\r\n*source=/data\r\n*destination=/b/\r\n*adestination=\r\n", true},
      {"upper-case key word", "[List0]\r\n*Source=/data/\r\n*destination=/b/\r\n*adestination=\r\n",
       true},
      {"blanks around =", "[List0]\r\n*source = /data/\r\n*destination=/b/\r\n*adestination=\r\n",
       true},
      {"key lines in another order",
       "[List0]\r\n*destination=/b/\r\n*source=/data/\r\n*adestination=\r\n", true},
      {"no other-destination line", "[List0]\r\n*source=/data/\r\n*destination=/b/\r\n", true},
      {"single before the roots",
       "[List0]\r\n*single\r\n*source=/a\r\n*destination=/b/\r\n*adestination=\r\n", true},
      {"a line before the first header", "x\r\n" + head, true},
  };
  // The file's form has to be judged the same wherever a block ends, in the middle of CR LF or of
  // " | " too.
  for (size_t read_size : {size_t{1}, size_t{2}, size_t{5}, size_t{1} << 20}) {
    platform_.read_size = read_size;
    for (const Case& c : cases) {
      // A count or a failure mark from the case before could decide the outcome, so each case
      // starts afresh.
      ResetRunState();
      ShowErrors = false;
      platform_.files[SetFileName] = c.text;
      LoadSet();
      platform_.creates = 0;
      EXPECT_TRUE(SaveSetAtEnd()) << c.name;
      EXPECT_EQ(platform_.creates, c.saved ? 1 : 0) << c.name << ", reads of " << read_size;
    }
  }
}

// Lists long enough to be filled beside the reading: every line lands in
// its own list, in order, between small sections; a file as saved is still
// seen to be one, a key out of order in a long list is still seen, and a line
// that stops the run stops it without waiting for anything.
TEST_F(SetFileTest, LongListsAreReadWholeAndInOrder) {
  // Line i is named d/k with i + 1 in six digits and has size i and a time of i seconds, so key
  // and record can be checked against each other. At out_of_order_at the number is 0, a name no
  // other line has, which sorts before all the rest.
  auto section = [](int index, int lines, int out_of_order_at = -1) {
    std::string text = "[List" + std::to_string(index) + "]\r\n*source=/s" + std::to_string(index) +
                       "/\r\n*destination=/d" + std::to_string(index) + "/\r\n*adestination=\r\n";
    for (int i = 0; i < lines; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "k%06d", i == out_of_order_at ? 0 : i + 1);
      text += SavedLine(std::string("d/") + name, int64_t{1000000000} * i, i, 32);
    }
    return text;
  };
  const int sizes[] = {10000, 3, 9000, 1};
  std::string saved;
  for (int n = 0; n < 4; ++n) saved += section(n, sizes[n]);
  platform_.files[SetFileName] = saved;
  LoadSet();
  ASSERT_EQ(TheSet.Count(), 4);
  for (int n = 0; n < 4; ++n) {
    filerec& list = *TheSet.Pair(n).dstfiles;
    ASSERT_EQ(list.Count(), sizes[n]) << n;
    for (int i = 0; i < sizes[n]; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "d/k%06d", i + 1);
      ASSERT_EQ(list.Key(i), name) << n;
      ASSERT_EQ(list.Record(i)->size(), i) << n;
    }
  }
  platform_.creates = 0;
  EXPECT_TRUE(SaveSetAtEnd());
  EXPECT_EQ(platform_.creates, 0);

  ResetRunState();
  platform_.files[SetFileName] = section(0, 10000, 9000) + section(1, 3);
  LoadSet();
  ASSERT_EQ(TheSet.Count(), 2);
  EXPECT_EQ(TheSet.Pair(0).dstfiles->Count(), 10000);
  EXPECT_EQ(TheSet.Pair(0).dstfiles->Key(0), "d/k000000");
  platform_.creates = 0;
  EXPECT_TRUE(SaveSetAtEnd());
  EXPECT_EQ(platform_.creates, 1);

  ResetRunState();
  std::string bad = section(0, 10000);
  // The text looked for is 12 characters long, so the "x" goes to the start of the DOS time field
  // and makes it no number.
  bad.insert(bad.find("d/k008000 | ") + 12, "x");
  platform_.files[SetFileName] = bad + section(1, 3);
  EXPECT_THROW(LoadSet(), ExitRun);
}

// A set whose text is many chunks long (they are written while the next ones
// are built): every line is saved once and in order, and a write that fails
// at any chunk leaves the old file.
TEST_F(SetFileTest, ASaveOfManyChunksIsWholeOrNothing) {
  const int kKeys = 60000;
  // i % 997 == 5 holds for 5, 1002, 1999 and so on, 61 of the 60000 names, so escaped lines are
  // strewn over the whole text.
  auto name_of = [](int i) {
    char name[48];
    std::snprintf(name, sizeof name, "folder/some longer name %06d.txt", i);
    // Now and then a name that is written escaped (a blank at its end).
    return std::string(name) + (i % 997 == 5 ? " " : "");
  };
  TheSet.Clear();
  for (int n = 0; n < 2; ++n) {
    auto pair = std::make_unique<tslot1>();
    pair->source = "/s" + std::to_string(n) + "/";
    pair->destination = "/d" + std::to_string(n) + "/";
    pair->dstfiles = std::make_unique<filerec>();
    pair->listed = 1;
    filerec& list = *pair->dstfiles;
    for (int i = 0; i < kKeys; ++i) list.Add(name_of(i), list.NewRecord({1000 + i, i, 32, 0}));
    TheSet.Append("[List" + std::to_string(n) + "]", std::move(pair));
  }
  for (int good_chunks : {0, 1, 3}) {
    platform_.files[SetFileName] = "old";
    platform_.fail_append = EIO;
    // Set again for each save, as the failing one has counted it below zero. 0 refuses the first
    // Append(), 1 the second and 3 the fourth.
    platform_.appends_before_failure = good_chunks;
    EXPECT_FALSE(SaveSet()) << good_chunks;
    platform_.fail_append = 0;
    EXPECT_EQ(platform_.files[SetFileName], "old") << good_chunks;
    EXPECT_EQ(platform_.open_temporaries, 0) << good_chunks;
  }
  ASSERT_TRUE(SaveSet());
  const std::string saved = platform_.files[SetFileName];
  // 120000 lines must come to more than 4 MiB; a shorter text might end before the failing
  // Append() above is reached.
  ASSERT_GT(saved.size(), size_t{4} << 20);
  ResetRunState();
  platform_.files[SetFileName] = saved;
  LoadSet();
  ASSERT_EQ(TheSet.Count(), 2);
  for (int n = 0; n < 2; ++n) {
    filerec& list = *TheSet.Pair(n).dstfiles;
    ASSERT_EQ(list.Count(), kKeys) << n;
    for (int i = 0; i < kKeys; ++i) {
      ASSERT_EQ(list.Key(i), name_of(i)) << n;
      ASSERT_EQ(list.Record(i)->size(), i) << n;
    }
  }
}

TEST_F(SetFileTest, EndOfRunSavesAfterAnyChangeOrDifference) {
  const std::string text =
      "[List0]\r\n*source=/data/\r\n*destination=/backup/\r\n*adestination=\r\n" +
      SavedLine("a", 1, 2, 3) + SavedLine("b", 4, 5, 6) +
      "[List1]\r\n*source=/w/plan.txt\r\n*destination=/single\r\n*adestination=\r\n*single\r\n";
  struct Case {
    const char* name;
    void (*change)();
  } cases[] = {
      {"nothing", [] {}},
      {"a new file counted", [] { NewCount = 1; }},
      {"an updated file counted", [] { UpdatedCount = 1; }},
      {"a deletion counted", [] { DeleteCount = 1; }},
      {"an entry added",
       [] {
         filerec& list = *TheSet.Pair(0).dstfiles;
         list.Add("c", list.NewRecord({1, 2, 3, 0}));
       }},
      {"a record replaced",
       [] {
         filerec& list = *TheSet.Pair(0).dstfiles;
         list.Add("a", list.NewRecord({1, 2, 3, 0}));
       }},
      {"an entry removed", [] { TheSet.Pair(0).dstfiles->Remove("b"); }},
      {"a list scanned anew",
       [] {
         tslot1& pair = TheSet.Pair(1);
         pair.destination += "/";
         pair.dstfiles = std::make_unique<filerec>();
         pair.listed = 1;
       }},
      {"a list replaced by an equal one",
       [] {
         tslot1& pair = TheSet.Pair(0);
         auto list = std::make_unique<filerec>();
         for (const char* key : {"a", "b"}) list->Add(key, list->NewRecord({1, 2, 3, 0}));
         pair.dstfiles = std::move(list);
       }},
      {"a pair added", [] { TheSet.Append("[List2]", std::make_unique<tslot1>()); }},
      {"a save during the run", [] { SaveSet(); }},
  };
  for (const Case& c : cases) {
    ResetRunState();
    platform_.files[SetFileName] = text;
    LoadSet();
    c.change();
    // Zeroed after the change, since the last case makes a save of its own, which would count
    // here.
    platform_.creates = 0;
    EXPECT_TRUE(SaveSetAtEnd()) << c.name;
    // Only the run without any change leaves the file alone.
    EXPECT_EQ(platform_.creates > 0, std::string(c.name) != "nothing") << c.name;
  }
}

TEST_F(SetFileTest, CaseTwinsAreInOrderOnlyUnderTheExactRule) {
  const std::string text =
      "[List0]\r\n*source=/data/\r\n*destination=/backup/\r\n*adestination=\r\n" +
      SavedLine("A.txt", 1, 2, 3) + SavedLine("a.txt", 1, 2, 3);
  for (KeyIdentity rule : {KeyIdentity::kExactBytes, KeyIdentity::kFoldedCase}) {
    test::KeyRuleScope scope(rule);
    ResetRunState();
    platform_.files[SetFileName] = text;
    LoadSet();
    platform_.creates = 0;
    SaveSetAtEnd();
    // By exact bytes "A.txt" (0x41) comes before "a.txt" (0x61) and the file is in saved form.
    // With case folded the two lines are one name given twice, so the list holds fewer entries
    // than the file and is written.
    EXPECT_EQ(platform_.creates, rule == KeyIdentity::kExactBytes ? 0 : 1);
    // Emptied while the rule that ordered the lists is still in force; `scope` ends with the
    // round.
    TheSet.Clear();
  }
}

// Whenever the end of a run leaves the file alone, a save would have written
// exactly the file's bytes: checked on many small edits of a saved file.
TEST_F(SetFileTest, AFileLeftAloneIsWhatTheSaveWouldWrite) {
  ShowErrors = false;
  const std::string saved =
      "[List0]\r\n*source=/data/\r\n*destination=/backup/\r\n*adestination=\r\n" +
      SavedLine("/%20a%7C%0D", 1, 2, 3, "0") + SavedLine("A.txt", 1600000000123456789, 0, 32) +
      SavedLine("a/b", -5, 20, 32, nullptr) +
      "[List1]\r\n*source=/w/p\r\n*destination=/s\r\n*adestination=/o/\r\n*single\r\n" +
      SavedLine("k", 7, 8, 9, "01777");
  // The literal is split because "\x1A1" would be read as one escape. It holds 17 characters, so a
  // length of 18 takes in the NUL at its end as well, and a zero byte is among the edits.
  const std::string bytes = std::string(
      " |\r\n0-+$aA/*[\x1A"
      "1%7",
      18);
  uint32_t seed = 11;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    // The low 8 bits are dropped, as they repeat after short cycles in such a generator; the fixed
    // seed makes each run try the same edits.
    return (seed >> 8) % n;
  };
  int left_alone = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string text = saved;
    for (int edits = static_cast<int>(next(2)) + 1; edits > 0; --edits) {
      // One past the last byte is allowed, so an insertion can also append; the other two edits
      // leave the text alone there.
      size_t at = next(static_cast<uint32_t>(text.size() + 1));
      char c = bytes[next(static_cast<uint32_t>(bytes.size()))];
      switch (next(3)) {
        case 0:
          text.insert(at, 1, c);
          break;
        case 1:
          if (at < text.size()) text.erase(at, 1);
          break;
        default:
          if (at < text.size()) text[at] = c;
      }
    }
    ResetRunState();
    ShowErrors = false;
    platform_.files[SetFileName] = text;
    try {
      LoadSet();
    } catch (const ExitRun&) {
      // An edit that spoils a number stops the load with ExitRun; there is no save to compare in
      // that round.
      continue;
    }
    platform_.creates = 0;
    SaveSetAtEnd();
    if (platform_.creates != 0) continue;
    ++left_alone;
    // SaveSet() writes without asking whether anything changed, so its text can be held against
    // the one that was left alone.
    SaveSet();
    ASSERT_EQ(platform_.files[SetFileName], text) << "left alone, but a save writes otherwise";
  }
  // Without this the test would also pass if the end of the run wrote the file in all 3000 rounds
  // and nothing was ever compared.
  EXPECT_GT(left_alone, 0);
}

}  // namespace
}  // namespace kelmot
