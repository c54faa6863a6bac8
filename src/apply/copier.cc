#include "apply/copier.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "apply/copy_pool.h"
#include "apply/kind_change.h"
#include "apply/versions.h"
#include "backupset/durable_copies.h"
#include "backupset/set_file.h"
#include "console/console.h"
#include "console/copy_meter.h"
#include "platform/path_rules.h"
#include "platform/platform.h"
#include "run/question.h"
#include "run/run_log.h"
#include "run/run_state.h"
#include "run/temp_journal.h"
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

namespace {

// Gives to_root+key the access rights of from_root+key: 0, or the code of the
// step that failed; *setting tells whether that was the setting.
int CopyRights(const std::string& from_root, const std::string& to_root, const std::string& key,
               bool* setting) {
  *setting = false;
  std::unique_ptr<SecurityInfo> info;
  int code = Sys().GetSecurity(from_root, key, &info);
  if (code != 0) return code;
  code = Sys().SetSecurity(to_root, key, *info);
  *setting = code != 0;
  return code;
}

}  // namespace

int CopySecurity(const std::string& from_root, const std::string& to_root, const std::string& key) {
  bool setting = false;
  int code = CopyRights(from_root, to_root, key, &setting);
  if (setting) ConsoleWriteLine("set err");
  return code;
}

bool HasOtherDestination(const tslot1& pair) {
  for (char c : pair.adestination) {
    if (static_cast<unsigned char>(c) > 32) return true;
  }
  return false;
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

// The most threads that copy at once, whatever the settings ask: beyond this
// the disk, not the processors, sets the pace.
constexpr int kMaxCopyWorkers = 16;
// How many entries the workers may be ahead of the entry whose result is
// taken: enough to keep them busy with small files, few enough that an Abort
// at the disk-full question finds little copied beyond its file.
constexpr int kAhead = 256;

// One copy-list entry on its way: its direction, both paths, and what the
// last attempt at it did. The main thread fills in the entry; the attempt is
// made by a worker or by the main thread, and read by the main thread once
// the worker has finished.
struct Job {
  std::string key;
  fileinfo record;  // the entry's record as it was when the job was made
  const std::string* from_root = nullptr;
  const std::string* to_root = nullptr;
  std::string from;  // from_root + key
  std::string to;    // to_root + key
  bool to_source = false;
  bool safe = false;  // the key stays below the roots
  // The attempt.
  bool has_folder = false;  // the key names a folder
  int folder = 0;           // making sure of the target folder: 0 or an error code
  int copy = 0;             // the copy: 0 or an error code
  int rights = 0;           // the access rights: 0 or the code of the step that failed
  bool rights_setting = false;
  // Older versions: the old target was moved into the versions folder before
  // the copy (kept; kept_kind tells what it was), or could not be, and the
  // copy was not attempted (version_failed; `copy` holds the code).
  bool kept = false;
  EntryKind kept_kind = EntryKind::kFile;
  bool version_failed = false;
  // An entry of the other kind is in the way and was reported for the pair:
  // the entry's own failure lines stay off the console.
  bool blocked = false;
  std::atomic<int64_t> copied{0};  // bytes a worker has copied so far (for the copy line)
};

void FillJob(Job& job, filerec& copylist, int i, const std::string& source_root,
             const std::string& dest_root) {
  const fileinfo* record = copylist.Record(i);
  job.key.assign(copylist.Key(i));
  job.record = *record;
  job.to_source = CopiesToSource(record->action());
  job.from_root = job.to_source ? &dest_root : &source_root;
  job.to_root = job.to_source ? &source_root : &dest_root;
  job.from.assign(*job.from_root).append(job.key);
  job.to.assign(*job.to_root).append(job.key);
  // Before any thread makes a temporary file there.
  NoteTempFolder(std::string(DirectoryPart(job.to)));
  // A key from a set file could name something outside the roots; the loader
  // refuses such keys, and nothing here may follow one either.
  job.safe = IsSafeKey(job.key);
  job.has_folder = false;
  job.folder = 0;
  job.copy = 0;
  job.rights = 0;
  job.rights_setting = false;
  job.kept = false;
  job.version_failed = false;
  job.blocked = false;
  job.copied.store(0, std::memory_order_relaxed);
}

// What became of an entry.
enum class Outcome { kCopied, kGivenUp, kAbort };

// The disk-full question is put at the 1st, 2nd, 3rd, 5th, 9th, ... failure of
// a copy run; the ones in between are given up without asking.
bool MayAskDiskFull() {
  return DiskFullCount == 1 || DiskFullCount == 2 || (DiskFullCount >= 0 && DiskFullCount % 4 == 0);
}

// A file given up: logged with its cause, shown unless errors are hidden, counted.
void GiveUp(const Job& job, int code) {
  std::string line = job.version_failed
                         ? "error keep version of " + job.to + " (" + std::to_string(code) + ") " +
                               ChangeFailureText(code) + "; it is not replaced"
                         : "error copy file " + job.from + " to " + job.to + " (" +
                               std::to_string(code) + ") " + ChangeFailureText(code);
  if (job.kept) line += "; the old file is kept at " + *job.to_root + VersionKey(job.key);
  WriteLog(line, 1);
  if (ShowErrors && !job.blocked) ConsoleWriteLine(ToOem(line));
  ++ErrorCount;
}

void ShowEntryProgress(const Job& job) {
  if (!ShowProgress) return;
  int64_t done = static_cast<int64_t>(CopiedCount) + ErrorCount;
  int64_t percent = CopyTotal > 0 ? done * 100 / CopyTotal : 0;
  CopyMeterFile(percent, ToOem(job.key), BytesToCopy(job.record));
}

// A folder that a copy made, by its key, for its access rights.
struct MadeFolder {
  bool to_source;
  std::string dir;
};

// What one thread remembers of the target folders: those made sure of (sorted
// keys bring the same folder again and again) and, when the access rights are
// copied, those it made.
struct FolderNotes {
  std::unordered_set<std::string> known;
  std::vector<MadeFolder> made;
};

// The target folder of `dir` and its folders above that are missing, the
// deepest first: found before they are made, so that their access rights can
// be copied afterwards.
void NoteMissingFolders(const Job& job, const std::string& dir, std::vector<MadeFolder>* made) {
  std::string_view folder = dir;
  while (!folder.empty() && !Sys().DirectoryExists(*job.to_root + std::string(folder))) {
    made->push_back({job.to_source, std::string(folder)});
    folder = KeyFolder(folder);
  }
}

// The folder of the target, made when missing (with the permission bits of
// the folder it copies). A failure is reported (by ReportTargetFolder); the
// copy is attempted all the same and fails on its own.
void MakeTargetFolder(Job& job, FolderNotes* notes) {
  job.folder = 0;
  const std::string dir(KeyFolder(job.key));
  job.has_folder = !dir.empty();
  if (!job.has_folder) return;
  std::string path = *job.to_root + dir;
  if (notes->known.count(path) != 0) return;
  const size_t made = notes->made.size();
  if (CopyAccess) NoteMissingFolders(job, dir, &notes->made);
  job.folder = Sys().MakeDirectories(*job.to_root, dir, *job.from_root);
  if (job.folder == 0) {
    notes->known.insert(std::move(path));
  } else {
    notes->made.resize(made);
  }
}

void ReportTargetFolder(const Job& job) {
  if (!job.has_folder) return;
  const std::string path = *job.to_root + std::string(KeyFolder(job.key));
  if (job.folder != 0) {
    if (ShowErrors && !job.blocked) ConsoleWriteLine(ToOem("error create \"" + path + "\""));
    WriteLog("error create dir " + path, 1);
    return;
  }
  if (LogLevel >= 3) WriteLog("create dir " + path, 3);
}

// Clears the protective bits of a copy when the attributes are not kept.
void ClearProtectiveBits(const Job& job) {
  constexpr uint32_t kProtective = kAttrReadOnly | kAttrHidden | kAttrSystem;
  if (CheckAttr || (job.record.attr() & kProtective) == 0) return;
  Sys().SetAttributes(*job.to_root, job.key, job.record.attr() & ~kProtective);
}

// One attempt at the copy: the file, then its access rights (after a failed
// copy too), then its attribute word. Reports nothing: it may run on a worker.
void CopyStep(Job& job, const Platform::CopyProgress& progress) {
  job.rights = 0;
  job.rights_setting = false;
  job.kept = false;
  job.version_failed = false;
  if (job.record.action() == actModeOnSource) {
    // The copy holds the source's data already: only its permission bits change.
    job.copy = Sys().SetMode(*job.to_root, job.key, job.record.mode());
  } else {
    // The data of the file copied from as scanned: a file that changed since
    // is not copied under a record that no longer describes it.
    const FileData expect = job.record.Data();
    const FileData* expected = RecordIsOfCopiedFile(job.record.action()) ? &expect : nullptr;
    if (KeepVersions) {
      // The old target goes into the versions folder first; where it cannot,
      // it is not replaced.
      int code = KeepVersion(*job.to_root, job.key, &job.kept, &job.kept_kind);
      if (code != 0) {
        job.copy = code;
        job.version_failed = true;
        return;
      }
    }
    job.copy = Sys().CopyFileAt(*job.from_root, *job.to_root, job.key, expected, progress);
    // A failed copy leaves the target as it was: the old file comes back.
    if (job.copy != 0 && job.kept && PutVersionBack(*job.to_root, job.key) == 0) job.kept = false;
  }
  if (CopyAccess)
    job.rights = CopyRights(*job.from_root, *job.to_root, job.key, &job.rights_setting);
  // After a failed copy the old target is left exactly as it was.
  if (job.copy == 0) ClearProtectiveBits(job);
}

void ReportRightsFailure(const std::string& path, int code, bool setting) {
  if (code == 0) return;
  if (setting) ConsoleWriteLine("set err");
  std::string text = ChangeFailureText(code);
  if (ShowErrors) ConsoleWriteLine(ToOem("Error set access rights " + path + " " + text));
  WriteLog("Error set access rights " + path + " :" + text, 1);
}

void ReportRights(const Job& job) {
  ReportRightsFailure(job.to, job.rights, job.rights_setting);
}

// Gives the folders that the copies made the access rights of the folders
// they copy: owner, group, permission bits, access-control list and the
// default list that new files inside inherit. Done once the pair's copies are
// made, the deepest folder first, so that rights that would keep the copies
// out (a folder without write access) take effect only then.
void CopyFolderRights(std::vector<MadeFolder> made, const std::string& source_root,
                      const std::string& dest_root) {
  std::sort(made.begin(), made.end(), [](const MadeFolder& a, const MadeFolder& b) {
    return a.dir.size() != b.dir.size() ? a.dir.size() > b.dir.size() : a.dir < b.dir;
  });
  for (size_t i = 0; i < made.size(); ++i) {
    // Two threads may both have found a folder missing.
    if (i > 0 && made[i].dir == made[i - 1].dir && made[i].to_source == made[i - 1].to_source) {
      continue;
    }
    const std::string& from_root = made[i].to_source ? dest_root : source_root;
    const std::string& to_root = made[i].to_source ? source_root : dest_root;
    bool setting = false;
    const int code = CopyRights(from_root, to_root, made[i].dir, &setting);
    ReportRightsFailure(to_root + made[i].dir, code, setting);
  }
}

void RecordCopy(tslot1& pair, const Job& job) {
  if (job.kept && LogLevel >= 3) {
    WriteLog("keep version " + job.to + " as " + *job.to_root + VersionKey(job.key), 3);
  }
  // A folder that a file replaced took its files along into the versions.
  if (job.kept && job.kept_kind == EntryKind::kDirectory && !job.to_source) {
    ForgetFolder(*pair.dstfiles, job.key);
  }
  ++CopiedCount;
  if (job.record.action() == actModeOnSource) {
    if (LogLevel >= 2) {
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o", job.record.mode() & 0777);
      WriteLog("set mode " + std::string(mode) + " of " + job.to, 2);
    }
  } else {
    if (LogLevel >= 2) WriteLog("copy file " + job.from + " to " + job.to, 2);
    CopiedBytes += BytesToCopy(job.record);
  }
  filerec& dst = *pair.dstfiles;
  // The entry may be replaced by its own new record (action 5); the job keeps
  // its own copy of the record.
  fileinfo r = job.record;
  r.set_action(0);
  dst.Add(job.key, dst.NewRecord(r));
  NoteCopyTo(*job.to_root);  // flushed before a save records it
}

// A large file moves the copy line on between its chunks.
Platform::CopyProgress MainThreadProgress() {
  return ShowProgress ? Platform::CopyProgress(CopyMeterBytes) : Platform::CopyProgress();
}

// After a failed attempt: an entry of the other kind in the way (a source
// file that became a folder, or the reverse) is taken out of the way where
// nothing is lost, and the copy is tried again here; otherwise it is reported
// once for the pair (`changes`) and the entry's own lines stay quiet.
void ResolveInTheWay(tslot1& pair, Job& job, KindChanges* changes) {
  if (job.copy == 0 || job.version_failed || !job.safe) return;
  InTheWay way = FindInTheWay(*job.to_root, job.key);
  if (way.key.empty()) {
    // An attempt made ahead may have met what an earlier entry cleared since.
    if (!changes->cleared) return;
  } else if (!ClearTheWay(pair, *job.to_root, !job.to_source, way, changes)) {
    job.blocked = true;
    return;
  }
  if (job.has_folder) {
    job.folder =
        Sys().MakeDirectories(*job.to_root, std::string(KeyFolder(job.key)), *job.from_root);
  }
  CopyStep(job, MainThreadProgress());
}

// Takes the result of the attempt at the copy (the rights reported, the file
// recorded or given up), or puts the disk-full question and acts on the
// answer, retrying the copy here as often as asked.
Outcome Settle(tslot1& pair, Job& job) {
  while (true) {
    ReportRights(job);
    if (job.copy == 0) {
      RecordCopy(pair, job);
      return Outcome::kCopied;
    }

    const bool disk_full = Sys().IsError(job.copy, ErrorKind::kDiskFull);
    if (!(disk_full && CheckFree && MayAskDiskFull())) {
      GiveUp(job, job.copy);
      if (disk_full) ++DiskFullCount;
      return Outcome::kGivenUp;
    }

    uint8_t answer = AskQuestion(ToOem("Not enought room to copy " + job.key + " to " +
                                       *job.to_root + " Abort/Retry/Ignore"));
    if (answer == 'R') {
      CopyStep(job, MainThreadProgress());
      continue;
    }
    if (answer == 'A') {
      GiveUp(job, job.copy);
      DiskFullCount = -1;
      return Outcome::kAbort;
    }
    // Ignore, and any other key or none: the file is given up and counted,
    // whatever the answer, so that the run cannot end as if it was copied.
    GiveUp(job, job.copy);
    ++DiskFullCount;
    return Outcome::kGivenUp;
  }
}

// A root that copies go to, made on first need.
class TargetRoot {
 public:
  // `recorded`: how many files the pair's stored list records there; a root
  // that should hold them is never made anew (an unmounted drive's mount
  // point would get the copies).
  TargetRoot(const std::string& root, const std::string& model, int recorded)
      : root_(root), model_(model), recorded_(recorded) {}
  // Makes the root when it is not yet known; true when it is a directory.
  // Reports nothing.
  bool Prepare() {
    if (state_ == kUnknown) {
      if (recorded_ > 0 && !Sys().DirectoryExists(root_)) {
        code_ = Sys().ErrorCode(ErrorKind::kNotFound);
      } else {
        code_ = Sys().MakeRoot(root_, model_);
      }
      state_ = code_ == 0 ? kReady : kMissing;
      if (state_ == kReady) WatchCopyTarget(root_);
    }
    return state_ == kReady;
  }
  // The same; a root that is missing and cannot be made is reported, once.
  bool Ready() {
    if (!Prepare() && !reported_) {
      reported_ = true;
      std::string line = "error create destination " + root_ + " (" + std::to_string(code_) + ") " +
                         ChangeFailureText(code_);
      if (recorded_ > 0) {
        line = "destination " + root_ + " is not there, while its list records " +
               std::to_string(recorded_) + " files; is the drive mounted?";
      }
      WriteLog(line, 1);
      if (ShowErrors) ConsoleWriteLine(ToOem(line));
    }
    return state_ == kReady;
  }

 private:
  enum State { kUnknown, kReady, kMissing };

  const std::string& root_;
  const std::string& model_;
  const int recorded_;
  State state_ = kUnknown;
  int code_ = 0;
  bool reported_ = false;
};

// True when the entry is not copied at all: an unsafe key is given up, and a
// destination root that cannot be made counts the entry as an error (the root
// is reported once for the pair).
bool Refused(Job& job, TargetRoot& dest) {
  if (!job.safe) {
    GiveUp(job, Sys().ErrorCode(ErrorKind::kUnsafeKey));
    return true;
  }
  if (!job.to_source && !dest.Ready()) {
    ++ErrorCount;
    return true;
  }
  return false;
}

// The threads that copy ahead of the list, besides the main thread: none
// when the settings ask for one thread, or when there is nothing to overlap.
int CopyWorkers(int entries) {
  if (WorkerThreads < 2 || entries < 2) return 0;
  return std::min(WorkerThreads, kMaxCopyWorkers);
}

// Every entry in list order, on the main thread alone.
void CopyInOrder(tslot1& pair, const std::string& source_root, const std::string& dest_root,
                 int recorded, FolderNotes* folders) {
  filerec& copylist = *pair.copylist;
  TargetRoot dest(dest_root, source_root, recorded);
  KindChanges changes;  // entries of the other kind met in the way
  Job job;
  const int count = copylist.Count();
  for (int i = 0; i < count; ++i) {
    Checkpoint();  // what the entries before this one did is recorded now and then
    FillJob(job, copylist, i, source_root, dest_root);
    ShowEntryProgress(job);
    if (Refused(job, dest)) continue;
    MakeTargetFolder(job, folders);
    CopyStep(job, MainThreadProgress());
    ResolveInTheWay(pair, job, &changes);
    ReportTargetFolder(job);
    if (Settle(pair, job) == Outcome::kAbort) return;
  }
}

// True when the entry's target was not there before its copy (as far as the
// lists know): removing the copy again gives back the state before it.
bool NewTarget(const Job& job) {
  return CopiesNewFile(job.record.action());
}

// The same, with `workers` threads copying the next entries meanwhile. Only
// the attempts are spread: each entry's result is taken here, in list order,
// exactly as CopyInOrder takes it, and whatever the main thread finds not yet
// started when it gets there it carries out itself.
//
// A full disk ends the copying ahead for the pair: the copies made ahead of
// that entry might have taken the room it needed. The workers stop, the
// copies they made of new files are removed again, and from there on the pair
// is copied in order on this thread alone, as with one thread; what the
// workers had overwritten is kept and recorded when its turn comes (also
// after an Abort), as the old file is gone.
void CopyAhead(tslot1& pair, const std::string& source_root, const std::string& dest_root,
               int recorded, int workers, std::vector<FolderNotes>* notes) {
  filerec& copylist = *pair.copylist;
  const int count = copylist.Count();
  const int window = std::min(count, kAhead);
  TargetRoot dest(dest_root, source_root, recorded);
  std::vector<Job> jobs(static_cast<size_t>(window));
  // Whether a worker's attempt at a job stands after the workers stopped.
  std::vector<char> kept(static_cast<size_t>(window), 0);
  // Folders made sure of and made: one set per thread (the main thread's last).
  std::vector<FolderNotes>& known = *notes;
  const bool meter = ShowProgress;
  KindChanges changes;  // entries of the other kind met in the way
  CopyPool pool(workers, count, [&](int task, int worker) {
    Job& job = jobs[static_cast<size_t>(task % window)];
    MakeTargetFolder(job, &known[static_cast<size_t>(worker)]);
    Platform::CopyProgress progress;
    if (meter) {
      progress = [&job](int64_t copied) { job.copied.store(copied, std::memory_order_relaxed); };
    }
    CopyStep(job, progress);
    // A full disk holds the workers back until the main thread gets there.
    return job.copy != 0 && Sys().IsError(job.copy, ErrorKind::kDiskFull);
  });
  bool ahead = true;  // the workers copy ahead
  std::vector<int> batch;
  std::vector<uint32_t> folders;  // each batch entry's target folder, hashed

  int queued = 0;
  for (int i = 0; i < count; ++i) {
    // Entries are handed out up to `window` ahead, in batches (each wakes
    // the workers once); a job's place is free again once its result has
    // been taken.
    if (queued < count && queued - i <= window / 2) {
      batch.clear();
      folders.clear();
      for (const int end = std::min(count, i + window); queued < end; ++queued) {
        const size_t at = static_cast<size_t>(queued % window);
        FillJob(jobs[at], copylist, queued, source_root, dest_root);
        kept[at] = 0;
        if (ahead && jobs[at].safe && (jobs[at].to_source || dest.Prepare())) {
          batch.push_back(queued);
          folders.push_back(
              static_cast<uint32_t>(std::hash<std::string_view>()(DirectoryPart(jobs[at].to))));
        }
      }
      pool.Queue(batch, folders);
    }
    Checkpoint();  // records only what has been taken in list order
    const size_t at = static_cast<size_t>(i % window);
    Job& job = jobs[at];
    ShowEntryProgress(job);
    if (Refused(job, dest)) continue;
    std::function<void()> tick;
    if (meter) tick = [&job] { CopyMeterBytes(job.copied.load(std::memory_order_relaxed)); };
    const bool mine = ahead ? pool.Take(i, tick) : !kept[at];
    if (mine) {
      MakeTargetFolder(job, &known[static_cast<size_t>(workers)]);
      CopyStep(job, MainThreadProgress());
    }

    if (ahead && job.copy != 0 && Sys().IsError(job.copy, ErrorKind::kDiskFull)) {
      ahead = false;
      pool.Stop();
      for (int t = i + 1; t < queued; ++t) {
        const size_t later = static_cast<size_t>(t % window);
        Job& other = jobs[later];
        if (!pool.Finished(t) || other.copy != 0) continue;  // attempted again in its turn
        if (NewTarget(other) && Sys().DeleteFileAt(*other.to_root, other.key) == 0) {
          if (other.kept) PutVersionBack(*other.to_root, other.key);
          continue;
        }
        kept[later] = 1;
      }
      // The attempt that counts, in list order, with the room as one thread
      // would have found it.
      CopyStep(job, MainThreadProgress());
    }
    ResolveInTheWay(pair, job, &changes);
    ReportTargetFolder(job);

    if (Settle(pair, job) == Outcome::kAbort) {
      // Nothing further is copied; what the workers had overwritten already
      // is recorded, so that the list tells the truth about the destination.
      for (int t = i + 1; t < queued; ++t) {
        const size_t later = static_cast<size_t>(t % window);
        if (!kept[later]) continue;
        ReportTargetFolder(jobs[later]);
        ReportRights(jobs[later]);
        RecordCopy(pair, jobs[later]);
      }
      return;
    }
  }
}

}  // namespace

void CopyPair(int n, const std::string& destination) {
  tslot1& pair = TheSet.Pair(n);
  if (!pair.copylist || !pair.dstfiles) return;
  // A first backup makes its destination root; a copy back needs the source
  // root, which the scan has found.
  const std::string source_root = SourceRoot(pair);
  const std::string dest_root = DestinationRoot(pair, destination);
  // The files the list records on the main destination before this copy (an
  // other destination may be offline by design and is made when missing).
  const int recorded = destination == pair.destination ? pair.dstfiles->Count() : 0;
  // The source is written to only by copies back (a synchronization).
  filerec& copylist = *pair.copylist;
  for (int i = 0, count = copylist.Count(); i < count; ++i) {
    if (CopiesToSource(copylist.Record(i)->action())) {
      WatchCopyTarget(source_root);
      break;
    }
  }
  const int workers = CopyWorkers(copylist.Count());
  std::vector<FolderNotes> folders(static_cast<size_t>(workers) + 1);
  if (workers == 0) {
    CopyInOrder(pair, source_root, dest_root, recorded, &folders[0]);
  } else {
    CopyAhead(pair, source_root, dest_root, recorded, workers, &folders);
  }
  std::vector<MadeFolder> made;
  for (FolderNotes& notes : folders) {
    for (MadeFolder& folder : notes.made) made.push_back(std::move(folder));
  }
  if (!made.empty()) CopyFolderRights(std::move(made), source_root, dest_root);
}

}  // namespace kelmot
