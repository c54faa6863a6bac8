// The Restore command (R): gives back the files of each pair's backup, as
// its stored list records them (or as the backup held them at a given time,
// from the version folders), into a folder the user names or, when asked
// explicitly, into the sources themselves. It never deletes, copies only what
// differs, and leaves the set file as it is.
#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "apply/copier.h"
#include "apply/copy_run.h"
#include "apply/versions.h"
#include "backupset/filerec.h"
#include "commands/command_steps.h"
#include "commands/commands.h"
#include "console/console.h"
#include "platform/path_rules.h"
#include "platform/platform.h"
#include "run/fatal_error.h"
#include "run/run_log.h"
#include "run/run_state.h"
#include "scan/compare.h"
#include "scan/scan_filter.h"
#include "scan/search.h"
#include "scan/tree_map.h"

namespace kelmot {

namespace {

[[noreturn]] void Refuse(const std::string& message) {
  WriteLog(message, 1);
  throw ExitRun{1, message};
}

void Complain(const std::string& line) {
  WriteLog(line, 1);
  if (ShowErrors) ConsoleWriteLine(ToOem(line));
  MarkRunFailed();
}

// The moment of /a:, as the version folders and the recorded times compare.
struct AsOf {
  bool set = false;
  std::string from;        // version folders named from here on were made after it
  bool inclusive = false;  // the folder named `from` itself counts
  int32_t latest = 0;      // the latest recorded time (DOS) a file may have had then

  bool MadeAfter(const std::string& stamp) const {
    return inclusive ? stamp >= from : stamp > from;
  }
};

bool Digits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return !text.empty();
}

// "YYYY-MM-DD" (the end of that day) or "YYYY-MM-DD_HHMMSS" (just before that
// second: a version folder's own name gives the backup as that run found it).
AsOf ReadAsOf(const std::string& text) {
  AsOf as_of;
  if (text.empty()) return as_of;
  const bool date_only = text.size() == 10;
  const bool ok =
      (date_only || (text.size() == 17 && text[10] == '_' && Digits(text.substr(11)))) &&
      Digits(text.substr(0, 4)) && text[4] == '-' && Digits(text.substr(5, 2)) && text[7] == '-' &&
      Digits(text.substr(8, 2));
  const int month = ok ? std::stoi(text.substr(5, 2)) : 0;
  const int day = ok ? std::stoi(text.substr(8, 2)) : 0;
  if (!ok || month < 1 || month > 12 || day < 1 || day > 31) {
    Refuse("/a: takes a date, YYYY-MM-DD, or a time, YYYY-MM-DD_HHMMSS: " + text);
  }
  const int year = std::stoi(text.substr(0, 4));
  as_of.set = true;
  if (date_only) {
    as_of.from = text + "_235959";
    as_of.latest = DosTime(year, month, day, 23, 59, 59);
  } else {
    as_of.from = text;
    as_of.inclusive = true;
    const int hour = std::stoi(text.substr(11, 2));
    const int minute = std::stoi(text.substr(13, 2));
    const int second = std::stoi(text.substr(15, 2));
    // Recorded before that second (the DOS word steps by two seconds; one less
    // is below every time of that second and above every earlier one).
    as_of.latest = DosTime(year, month, day, hour, minute, second) - 1;
  }
  return as_of;
}

// The folder below the restore target for a pair whose source root is
// `source_root`: the root's path with its leading separators, drive colons
// and "." and ".." parts left out ("/home/me/Data/" -> "home/me/Data/").
std::string TargetPart(const std::string& source_root) {
  std::string part;
  std::string component;
  auto flush = [&]() {
    if (!component.empty() && component != "." && component != "..") {
      part += component;
      part += Separator();
    }
    component.clear();
  };
  for (char c : source_root) {
    if (IsSeparator(c)) {
      flush();
    } else if (!(c == ':' && PathRule == PathStyle::kWindows)) {
      component += c;
    }
  }
  flush();
  return part;
}

// True when `path` is `prefix` or lies below it (/p:).
bool IsWithin(std::string_view path, std::string prefix) {
  while (prefix.size() > 1 && IsSeparator(prefix.back())) prefix.pop_back();
  if (path.size() < prefix.size() || CompareKeys(path.substr(0, prefix.size()), prefix) != 0) {
    return false;
  }
  return path.size() == prefix.size() || IsSeparator(path[prefix.size()]) ||
         IsSeparator(prefix.back());
}

// Collects the names of the version folders of a listing.
class StampNames : public DirVisitor {
 public:
  void OnEntry(std::string_view name, EntryKind kind, const FileData&) override {
    if (kind == EntryKind::kDirectory && IsVersionFolderName(name)) names.emplace_back(name);
  }
  std::vector<std::string> names;
};

struct KeyLess {
  bool operator()(const std::string& a, const std::string& b) const {
    return CompareKeys(a, b) < 0;
  }
};

// Where each file of a pair comes back from.
struct Choice {
  std::string from_root;
  fileinfo record;
};

// Adds to `plan` one pair per root the files of pair n come back from, all
// with the same target root. Returns the number of files chosen.
int PlanPair(int n, const RestoreRequest& request, const AsOf& as_of, backupset* plan) {
  tslot1& pair = TheSet.Pair(n);
  const std::string backup_root = DestinationRoot(pair);
  const std::string source_root = SourceRoot(pair);
  if (!Sys().DirectoryExists(backup_root)) {
    Complain("destination " + backup_root + " is not there; nothing is restored from it");
    return 0;
  }
  if (!pair.listed) SearchDestination(n);  // no stored list: the destination as it is
  // The target as a scan of its tree sees it: in place, as the source's scan;
  // elsewhere, without the versions folder at its root.
  const ScanFilter* target_filter = request.in_place ? pair.source_filter.get() : nullptr;
  ScanFilter target_only({});
  if (!request.in_place) target_filter = &target_only;
  std::map<std::string, Choice, KeyLess> chosen;
  auto wanted = [&](std::string_view key) {
    return request.only.empty() || IsWithin(source_root + std::string(key), request.only);
  };
  if (as_of.set) {
    // The first version folder made after the moment holds the file as it was
    // then; files no run replaced since are on the destination.
    StampNames stamps;
    const std::string versions = backup_root + std::string(kVersionsFolder);
    if (Sys().DirectoryExists(versions)) Sys().ListDirectory(versions, &stamps);
    std::sort(stamps.names.begin(), stamps.names.end());
    for (const std::string& stamp : stamps.names) {
      if (!as_of.MadeAfter(stamp)) continue;
      const std::string root = versions + Separator() + stamp + Separator();
      Search(root, false);
      std::unique_ptr<filerec> found = std::move(CurrentList);
      for (int i = 0; i < found->Count(); ++i) {
        std::string key(found->Key(i));
        if (!wanted(key) || chosen.count(key) != 0) continue;
        chosen.emplace(std::move(key), Choice{root, *found->Record(i)});
      }
    }
  }
  filerec& list = *pair.dstfiles;
  for (int i = 0; i < list.Count(); ++i) {
    std::string key(list.Key(i));
    if (!wanted(key) || chosen.count(key) != 0) continue;
    chosen.emplace(std::move(key), Choice{backup_root, *list.Record(i)});
  }

  const std::string target_root =
      request.in_place ? source_root : request.target + TargetPart(source_root);
  // What the target holds already, for the comparison.
  std::unique_ptr<filerec> target = std::make_unique<filerec>(filerec::kOwning);
  if (!chosen.empty() && Sys().DirectoryExists(target_root)) {
    Search(target_root, false, nullptr, target_filter);
    target = std::move(CurrentList);
  }
  std::map<std::string, std::unique_ptr<tslot1>> by_root;
  int files = 0;
  for (const auto& [key, choice] : chosen) {
    // A file that arrived after the moment was not in the backup then.
    if (as_of.set && choice.record.dos_time() > as_of.latest) continue;
    std::unique_ptr<tslot1>& part = by_root[choice.from_root];
    if (!part) {
      part = std::make_unique<tslot1>();
      part->source = choice.from_root;
      part->destination = target_root;
      part->listed = 1;
      part->srcfiles = std::make_unique<filerec>(filerec::kOwning);
      part->dstfiles = std::make_unique<filerec>(filerec::kOwning);
    }
    fileinfo record = choice.record;
    record.set_action(0);
    part->srcfiles->Add(key, part->srcfiles->NewRecord(record));
    if (fileinfo* there = target->Find(key); there != nullptr) {
      part->dstfiles->Add(key, part->dstfiles->NewRecord(*there));
    }
    ++files;
  }
  for (auto& [root, part] : by_root) plan->Append(std::string(), std::move(part));
  return files;
}

}  // namespace

void DoRestore(const RestoreRequest& request) {
  if (request.in_place == !request.target.empty()) {
    Refuse(request.in_place ? "R takes either /t:<folder> or /s, not both"
                            : "R needs /t:<folder> to restore into (a new folder), or /s to "
                              "restore into the sources themselves");
  }
  const AsOf as_of = ReadAsOf(request.as_of);
  if (TheSet.Count() == 0) return;
  ZeroCounters();
  RestoreRequest req = request;
  if (!req.target.empty()) {
    AddSeparator(&req.target);
    // The folders above each pair's target are made here; the copier makes
    // the pair's own target folder.
    Sys().EnsureDirectoryPath(req.target);
  }
  // A newer file in the target is never copied into the backup.
  const int32_t kept_newer_file = NewerFile;
  if (NewerFile == 3) NewerFile = 1;

  TreeMap trees(&TheSet);
  for (int i = 0; i < TheSet.Count(); ++i) {
    TheSet.Pair(i).source_filter = trees.SourceFilter(i);
    TheSet.Pair(i).destination_filter = trees.DestinationFilter(i);
  }
  backupset plan;
  int files = 0;
  for (int i = 0; i < TheSet.Count(); ++i) files += PlanPair(i, req, as_of, &plan);
  if (files == 0 && !req.only.empty()) {
    Complain("nothing in the backup lies at or below " + req.only);
  }
  for (int i = 0; i < plan.Count(); ++i) {
    const std::string& target_root = plan.Pair(i).destination;
    if (!req.target.empty())
      Sys().EnsureDirectoryPath(
          DirectoryPart(std::string_view(target_root).substr(0, target_root.size() - 1)));
  }

  // The comparison, the report and the copies run on the plan as on a set.
  std::swap(TheSet, plan);
  for (int i = 0; i < TheSet.Count(); ++i) Compare(i);
  int32_t total = ReportLoop(false);
  if (total == 0 && ShowDiff) ConsoleWriteLine("no differences");
  if (!CompareOnly && total > 0) CopyRun();
  for (int i = 0; i < TheSet.Count(); ++i) TheSet.Pair(i).copylist.reset();
  std::swap(TheSet, plan);
  NewerFile = kept_newer_file;

  ReportCopyTotals(total);
}

}  // namespace kelmot
