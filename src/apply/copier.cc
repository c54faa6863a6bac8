#include "apply/copier.h"

#include <string>
#include <unordered_set>

#include "backupset/set_file.h"
#include "console/console.h"
#include "console/copy_meter.h"
#include "platform/path_rules.h"
#include "platform/platform.h"
#include "run/run_log.h"
#include "run/run_state.h"
#include "scan/search.h"

namespace kelmot {

int32_t CopyTotal = 0;
int32_t DiskFullCount = 0;

namespace {

std::string TrimText(std::string text) {
  if (text.size() > 256) text.resize(256);
  while (!text.empty() && (static_cast<unsigned char>(text.back()) <= 32 || text.back() == '.')) {
    text.pop_back();
  }
  return text;
}

}  // namespace

std::string SystemErrorText(int code) {
  return TrimText(Sys().ErrorText(code));
}

std::string ChangeFailureText(int code) {
  return TrimText(Sys().ChangeErrorText(code));
}

int CopySecurity(const std::string& from_root, const std::string& to_root, const std::string& key) {
  std::unique_ptr<SecurityInfo> info;
  int code = Sys().GetSecurity(from_root, key, &info);
  if (code != 0) return code;
  code = Sys().SetSecurity(to_root, key, *info);
  if (code != 0) {
    ConsoleWriteLine("set err");
    return code;
  }
  return 0;
}

std::string SourceRoot(const tslot1& pair) {
  if (!pair.single) return pair.source;
  std::string root = DirectoryPart(pair.source);
  // A bare name is in the current directory.
  return root.empty() ? CurrentDirectoryRoot() : root;
}

std::string DestinationRoot(const tslot1& pair, const std::string& destination) {
  std::string root = destination;
  if (pair.single && !EndsWithSeparator(root)) root.push_back(Separator());
  return root;
}

std::string DestinationRoot(const tslot1& pair) {
  return DestinationRoot(pair, pair.destination);
}

namespace {

// One copy-list entry on its way: its direction and both paths.
struct Job {
  std::string key;
  fileinfo* record;
  const std::string& from_root;
  const std::string& to_root;
  std::string from;  // from_root + key
  std::string to;    // to_root + key
};

// What became of an entry.
enum class Outcome { kCopied, kGivenUp, kSkipped, kAbort };

// The disk-full question is put at the 1st, 2nd, 3rd, 5th, 9th, ... failure of
// a copy run; the ones in between are given up without asking.
bool MayAskDiskFull() {
  return DiskFullCount == 1 || DiskFullCount == 2 || (DiskFullCount >= 0 && DiskFullCount % 4 == 0);
}

// A file given up: logged with its cause, shown unless errors are hidden, counted.
void GiveUp(const Job& job, int code) {
  std::string line = "error copy file " + job.from + " to " + job.to + " (" + std::to_string(code) +
                     ") " + ChangeFailureText(code);
  WriteLog(line, 1);
  if (ShowErrors) ConsoleWriteLine(ToOem(line));
  ++ErrorCount;
}

void ShowEntryProgress(const Job& job) {
  if (!ShowProgress) return;
  int64_t done = static_cast<int64_t>(CopiedCount) + ErrorCount;
  int64_t percent = CopyTotal > 0 ? done * 100 / CopyTotal : 0;
  CopyMeterFile(percent, ToOem(job.key), static_cast<uint32_t>(job.record->size));
}

// The folder of the target, made when missing (with the permission bits of
// the folder it copies). Folders made sure of are remembered in `known`: sorted
// keys bring the same folder again and again. A failure is reported; the copy
// is attempted all the same and fails on its own.
void MakeTargetFolder(const Job& job, std::unordered_set<std::string>* known) {
  const std::string dir(KeyFolder(job.key));
  if (dir.empty()) return;
  const std::string path = job.to_root + dir;
  if (known->count(path) == 0) {
    int code = Sys().MakeDirectories(job.to_root, dir, job.from_root);
    if (code != 0) {
      if (ShowErrors) ConsoleWriteLine(ToOem("error create \"" + path + "\""));
      WriteLog("error create dir " + path, 1);
      return;
    }
    known->insert(path);
  }
  if (LogLevel >= 3) WriteLog("create dir " + path, 3);
}

void CopyAccessRights(const Job& job) {
  if (!CopyAccess) return;
  int code = CopySecurity(job.from_root, job.to_root, job.key);
  if (code == 0) return;
  std::string text = ChangeFailureText(code);
  if (ShowErrors) ConsoleWriteLine(ToOem("Error set access rights " + job.to + " " + text));
  WriteLog("Error set access rights " + job.to + " :" + text, 1);
}

// Clears the protective bits of a copy when the attributes are not kept.
void ClearProtectiveBits(const Job& job) {
  constexpr uint32_t kProtective = kAttrReadOnly | kAttrHidden | kAttrSystem;
  if (CheckAttr || (job.record->attr & kProtective) == 0) return;
  Sys().SetAttributes(job.to_root, job.key, job.record->attr & ~kProtective);
}

void RecordCopy(tslot1& pair, const Job& job) {
  if (LogLevel >= 2) WriteLog("copy file " + job.from + " to " + job.to, 2);
  ++CopiedCount;
  CopiedBytes += job.record->size;
  filerec& dst = *pair.dstfiles;
  // The entry may be replaced by its own new record (action 5); nothing of the
  // copy-list entry is read after this.
  const fileinfo& r = *job.record;
  dst.Add(job.key, dst.NewRecord({r.time, r.size, r.attr, 0}));
}

// Copies the file, with its access rights and attributes, until it is copied,
// given up, skipped, or the user aborts at the disk-full question.
Outcome CopyWithRetry(tslot1& pair, const Job& job) {
  // The source's data as scanned: a file that changed since is not copied
  // under a record that no longer describes it.
  const FileData expect{job.record->time, job.record->size, job.record->attr};
  const FileData* expected = job.record->action <= actOverwriteNewer ? &expect : nullptr;
  // A large file moves the copy line on between its chunks.
  const Platform::CopyProgress progress =
      ShowProgress ? Platform::CopyProgress(CopyMeterBytes) : Platform::CopyProgress();
  while (true) {
    int code = Sys().CopyFileAt(job.from_root, job.to_root, job.key, expected, progress);
    CopyAccessRights(job);
    if (code == 0) {
      // After a failed copy the old target is left exactly as it was.
      ClearProtectiveBits(job);
      RecordCopy(pair, job);
      return Outcome::kCopied;
    }

    const bool disk_full = Sys().IsError(code, ErrorKind::kDiskFull);
    if (!(disk_full && CheckFree && MayAskDiskFull())) {
      GiveUp(job, code);
      if (disk_full) ++DiskFullCount;
      return Outcome::kGivenUp;
    }

    uint8_t answer = AskKey(ToOem("Not enought room to copy " + job.key + " to " + job.to_root +
                                  " Abort/Retry/Ignore"));
    if (answer == 'R') continue;
    if (answer == 'A') {
      GiveUp(job, code);
      DiskFullCount = -1;
      return Outcome::kAbort;
    }
    if (answer == 'I') {
      GiveUp(job, code);
      ++DiskFullCount;
      return Outcome::kGivenUp;
    }
    return Outcome::kSkipped;
  }
}

// A root that copies go to, made on first need.
class TargetRoot {
 public:
  TargetRoot(const std::string& root, const std::string& model) : root_(root), model_(model) {}
  // True when the root is a directory. A root that is missing and cannot be
  // made is reported once.
  bool Ready() {
    if (state_ == kUnknown) {
      int code = Sys().MakeRoot(root_, model_);
      state_ = code == 0 ? kReady : kMissing;
      if (code != 0) {
        std::string line = "error create destination " + root_ + " (" + std::to_string(code) +
                           ") " + ChangeFailureText(code);
        WriteLog(line, 1);
        if (ShowErrors) ConsoleWriteLine(ToOem(line));
      }
    }
    return state_ == kReady;
  }

 private:
  enum State { kUnknown, kReady, kMissing };
  const std::string& root_;
  const std::string& model_;
  State state_ = kUnknown;
};

}  // namespace

void CopyPair(int n, const std::string& destination) {
  tslot1& pair = TheSet.Pair(n);
  if (!pair.copylist || !pair.dstfiles) return;
  filerec& copylist = *pair.copylist;

  const std::string source_root = SourceRoot(pair);
  const std::string dest_root = DestinationRoot(pair, destination);
  // A first backup makes its destination root; a copy back needs the source
  // root, which the scan has found.
  TargetRoot dest(dest_root, source_root);
  std::unordered_set<std::string> known_dirs;

  const int count = copylist.Count();
  for (int i = 0; i < count; ++i) {
    Checkpoint();  // what the entries before this one did is recorded now and then
    fileinfo* record = copylist.Record(i);
    const bool to_source = CopiesToSource(record->action);
    const std::string& from_root = to_source ? dest_root : source_root;
    const std::string& to_root = to_source ? source_root : dest_root;
    const std::string key(copylist.Key(i));
    Job job{key, record, from_root, to_root, from_root + key, to_root + key};

    ShowEntryProgress(job);

    // A key from a set file could name something outside the roots; the loader
    // refuses such keys, and nothing here may follow one either.
    if (!IsSafeKey(key)) {
      GiveUp(job, Sys().ErrorCode(ErrorKind::kUnsafeKey));
      continue;
    }
    if (!to_source && !dest.Ready()) {
      ++ErrorCount;  // reported once for the pair
      continue;
    }

    MakeTargetFolder(job, &known_dirs);
    if (CopyWithRetry(pair, job) == Outcome::kAbort) return;
  }
}

}  // namespace kelmot
