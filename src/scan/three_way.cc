#include "scan/three_way.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#include "backupset/filerec.h"
#include "backupset/folded_key.h"
#include "console/console.h"
#include "platform/key_rule.h"
#include "platform/path_rules.h"
#include "platform/platform.h"
#include "run/question.h"
#include "run/run_log.h"
#include "run/run_state.h"
#include "scan/compare.h"
#include "scan/exact_keys.h"
#include "scan/scan_filter.h"

namespace kelmot {

namespace {

// The same file, or a copy of it: a copy is given its owner's write bit
// when it does not keep the read-only attribute, so the destination of a
// read-only source file, and a source file copied back from a read-only
// destination file, differ from the stored record in that bit alone. That is
// no change of either side.
bool Same(const fileinfo& a, const fileinfo& b) {
  return SameOrCopy(a, b, CheckAttr);
}

// Whether `now` differs from the stored state: another version, or there on
// one side of the comparison only.
bool Changed(const fileinfo* now, const fileinfo* stored) {
  if (now == nullptr || stored == nullptr) return now != stored;
  return !Same(*now, *stored);
}

// True when `now` holds exactly the stored list's keys (by their bytes) with
// the same versions, each stored one exact. Found in one pass over the
// unsorted scan: what most runs find, without sorting anything. A stored
// record of an older set file (classic) is left to the walk in key order,
// which makes it exact.
bool MatchesStored(filerec& now, const ExactKeys& stored, int stored_count) {
  int seen = 0;
  bool same = now.VisitUnsorted([&](std::string_view key, const fileinfo* r) {
    ++seen;
    const fileinfo* a = stored.Find(key);
    return a != nullptr && a->exact() && Same(*r, *a);
  });
  return same && seen == stored_count;
}

// MatchesStored for both sides. With many keys the source is looked at on a
// thread of its own while this one looks at the destination: the scans are
// over, and the other core would wait. Without a thread, one after the other.
bool BothMatchStored(filerec& src, filerec& dst, const ExactKeys& stored, int stored_count) {
  constexpr int kKeysForThread = 8192;  // below this a thread costs more than it saves
  if (stored_count >= kKeysForThread) {
    bool src_same = false;
    std::thread side;
    try {
      side = std::thread([&] { src_same = MatchesStored(src, stored, stored_count); });
    } catch (const std::system_error&) {
      // No thread to be had: the same work on this one.
    }
    if (side.joinable()) {
      const bool dst_same = MatchesStored(dst, stored, stored_count);
      side.join();
      return src_same && dst_same;
    }
  }
  return MatchesStored(src, stored, stored_count) && MatchesStored(dst, stored, stored_count);
}

// A list's own copy of `record`, with no action.
fileinfo* StoredCopy(filerec& list, const fileinfo& record) {
  fileinfo copy = record;
  copy.set_action(0);
  return list.NewRecord(copy);
}

// One key in its three states: each list's spelling of it (empty where the
// list lacks it) and record.
struct Item {
  std::string key;  // for messages: the source's spelling, else the destination's, else the stored
  std::string s_key, d_key, a_key;
  fileinfo* s = nullptr;
  fileinfo* d = nullptr;
  fileinfo* a = nullptr;
};

// A sorted list read from its first entry on.
class Head {
 public:
  explicit Head(filerec& list) : list_(list), count_(list.Count()) { Load(); }
  bool done() const { return index_ >= count_; }
  const std::string& key() const { return key_; }
  fileinfo* Take(std::string* spelling) {
    *spelling = key_;
    fileinfo* r = list_.Record(index_++);
    Load();
    return r;
  }

 private:
  void Load() {
    if (index_ < count_) key_.assign(list_.Key(index_));
  }
  filerec& list_;
  int count_;
  int index_ = 0;
  std::string key_;
};

// The keys of the three lists in key order, each once.
std::vector<Item> MergeKeys(filerec& src, filerec& dst, filerec& stored) {
  std::vector<Item> items;
  Head hs(src), hd(dst), ha(stored);
  std::string least;
  while (!hs.done() || !hd.done() || !ha.done()) {
    const std::string* first = nullptr;
    for (const Head* h : {&hs, &hd, &ha}) {
      if (!h->done() && (first == nullptr || CompareKeys(h->key(), *first) < 0)) first = &h->key();
    }
    least = *first;
    Item item;
    if (!hs.done() && CompareKeys(hs.key(), least) == 0) item.s = hs.Take(&item.s_key);
    if (!hd.done() && CompareKeys(hd.key(), least) == 0) item.d = hd.Take(&item.d_key);
    if (!ha.done() && CompareKeys(ha.key(), least) == 0) item.a = ha.Take(&item.a_key);
    item.key = item.s ? item.s_key : item.d ? item.d_key : item.a_key;
    items.push_back(std::move(item));
  }
  return items;
}

bool LeftOut(const ScanFilter* filter, std::string_view key) {
  return filter != nullptr && filter->CheckStoredKey(key) != ScanFilter::Verdict::kTaken;
}

// A key's form for telling which keys name the same file (the key rule).
std::string IdentityForm(std::string_view key) {
  if (KeyRule != KeyIdentity::kFoldedCase) return std::string(key);
  std::string folded;
  AppendFoldedForm(key, &folded);
  return folded;
}

bool FoldEqual(std::string_view a, std::string_view b) {
  std::string fa, fb;
  AppendFoldedForm(a, &fa);
  AppendFoldedForm(b, &fb);
  return fa == fb;
}

// The folders that hold files of one side's list, made on first need.
class Folders {
 public:
  explicit Folders(filerec* list) : list_(list) {}
  // Whether `key` names a folder of the list (one of its keys lies below it).
  bool Has(std::string_view key) {
    if (list_ == nullptr) return false;
    if (!built_) {
      built_ = true;
      const char separator = Separator();
      list_->VisitUnsorted([&](std::string_view k, const fileinfo*) {
        for (size_t at = k.find(separator); at != std::string_view::npos;
             at = k.find(separator, at + 1)) {
          folders_.insert(IdentityForm(k.substr(0, at)));
        }
        return true;
      });
    }
    return folders_.count(IdentityForm(key)) != 0;
  }

 private:
  filerec* list_;
  bool built_ = false;
  std::unordered_set<std::string> folders_;
};

enum class Winner { kNone, kSource, kDestination };

// Both sides' versions of a key in conflict. A side's file is its record and
// spelling; a side may hold a folder under the key instead, or nothing.
struct Conflict {
  std::string key;
  std::string reason;
  std::string s_key, d_key;
  fileinfo* s = nullptr;
  fileinfo* d = nullptr;
  bool s_folder = false, d_folder = false;
};

class ThreeWay {
 public:
  ThreeWay(tslot1& pair, int32_t newer_file)
      : pair_(pair),
        src_(*pair.srcfiles),
        dst_(*pair.dstnow),
        stored_(*pair.dstfiles),
        newer_file_(newer_file),
        src_folders_(pair.srcfiles.get()),
        dst_folders_(pair.dstnow.get()) {
    pair.copylist = std::make_unique<filerec>(filerec::kView);
    pair.dellist.reset();
    pair.keeplist.reset();
  }

  void Run() {
    ExactKeys stored_keys(stored_);
    const int stored_count = stored_.Count();
    if (BothMatchStored(src_, dst_, stored_keys, stored_count)) return;
    std::vector<Item> items = MergeKeys(src_, dst_, stored_);
    std::vector<char> done(items.size(), 0);
    // A key that either side's scan leaves out (an exclusion pattern, a
    // folder the program keeps to itself there) is not touched on either side,
    // and its stored entry, if any, stays.
    for (size_t i = 0; i < items.size(); ++i) {
      if (LeftOut(pair_.source_filter.get(), items[i].key) ||
          LeftOut(pair_.destination_filter.get(), items[i].key)) {
        done[i] = 1;
      }
    }
    FindCaseRenames(items, &done);
    for (size_t i = 0; i < items.size(); ++i) {
      if (!done[i] && !Blocked(items[i].key)) Decide(items[i]);
    }
    if (skipped_for_source_) ReportDestinationOnlyLeft(pair_);
  }

 private:
  // Keys renamed in letter case only on one side since the last run: the
  // old spelling is gone from that side and still on the other, the new one
  // is on that side alone. Two neighbouring keys under the exact rule, one
  // key spelt differently under the folded one.
  void FindCaseRenames(std::vector<Item>& items, std::vector<char>* done) {
    if (KeyRule == KeyIdentity::kFoldedCase) {
      for (size_t i = 0; i < items.size(); ++i) {
        Item& it = items[i];
        if (!it.s || !it.d || !it.a) continue;
        if (it.s_key != it.a_key && it.d_key == it.a_key) {
          CaseConflict(it.s_key, it.s, it.d_key, it.d, "renamed in letter case on the source");
        } else if (it.d_key != it.a_key && it.s_key == it.a_key) {
          CaseConflict(it.s_key, it.s, it.d_key, it.d, "renamed in letter case on the destination");
        } else {
          continue;
        }
        (*done)[i] = 1;
      }
      return;
    }
    for (size_t i = 0; i + 1 < items.size(); ++i) {
      if ((*done)[i] || !FoldEqual(items[i].key, items[i + 1].key)) continue;
      for (int order = 0; order < 2; ++order) {
        Item& old_name = items[order == 0 ? i : i + 1];
        Item& new_name = items[order == 0 ? i + 1 : i];
        if (old_name.a && old_name.d && !old_name.s && new_name.s && !new_name.a && !new_name.d) {
          CaseConflict(new_name.s_key, new_name.s, old_name.d_key, old_name.d,
                       "renamed in letter case on the source");
        } else if (old_name.a && old_name.s && !old_name.d && new_name.d && !new_name.a &&
                   !new_name.s) {
          CaseConflict(old_name.s_key, old_name.s, new_name.d_key, new_name.d,
                       "renamed in letter case on the destination");
        } else {
          continue;
        }
        (*done)[i] = (*done)[i + 1] = 1;
        break;
      }
    }
  }

  void CaseConflict(const std::string& s_key, fileinfo* s, const std::string& d_key, fileinfo* d,
                    const char* reason) {
    Conflict c;
    c.key = s_key;
    c.reason = reason;
    c.s_key = s_key;
    c.s = s;
    c.d_key = d_key;
    c.d = d;
    Resolve(c);
  }

  // Whether `key` lies below a folder that a conflict kept out of the copies.
  bool Blocked(const std::string& key) const {
    if (blocked_.empty()) return false;
    const std::string form = IdentityForm(key);
    for (const std::string& prefix : blocked_) {
      if (form.size() > prefix.size() && form.compare(0, prefix.size(), prefix) == 0) return true;
    }
    return false;
  }

  void Decide(Item& it) {
    if (!it.s && pair_.source_incomplete) {
      // Missing from a partial scan is not deleted: nothing is decided, and
      // that matters where the policy would have acted.
      const bool policy_acts = ExistFile == 2 || ExistFile == 3 || (ExistFile == 0 && !CompareOnly);
      if (it.d && policy_acts) skipped_for_source_ = true;
      return;
    }
    // A file on one side where the other has a folder.
    if ((it.s && !it.d && dst_folders_.Has(it.key)) ||
        (it.d && !it.s && src_folders_.Has(it.key))) {
      Conflict c = MakeConflict(it);
      c.s_folder = !it.s;
      c.d_folder = !it.d;
      c.reason = c.s_folder ? "is a folder on the source and a file on the destination"
                            : "is a file on the source and a folder on the destination";
      Resolve(c);
      return;
    }
    const bool cs = Changed(it.s, it.a), cd = Changed(it.d, it.a);
    if (!cs && !cd) {
      // A stored record of an older set file takes the exact fields when both
      // sides hold exactly the same file, so that the next save keeps them.
      if (!it.a->exact() && it.s->exact() && it.d->exact() && Same(*it.s, *it.d)) {
        it.a->TakeExact(*it.s);
      }
      return;
    }
    if (cs && cd) {
      if (!it.s && !it.d) {
        stored_.Remove(it.a_key);  // deleted on both sides
        return;
      }
      if (it.s && it.d && Same(*it.s, *it.d)) {
        // The same version on both sides already.
        stored_.Add(it.s_key, StoredCopy(stored_, *it.s));
        return;
      }
      Conflict c = MakeConflict(it);
      c.reason = it.s && it.d ? (it.a ? "changed on both sides" : "created on both sides")
                 : it.s       ? "changed on the source and deleted on the destination"
                              : "deleted on the source and changed on the destination";
      Resolve(c);
      return;
    }
    if (cs) {
      if (it.s) {
        if (it.d) {
          ChangedOnSource(it);
        } else {
          RecordDifference(*pair_.copylist, it.s_key, it.s, actNewOnSource, "new file on source ",
                           4, &NewCount);
        }
      } else {
        DeletedOnSource(it);
      }
      return;
    }
    if (it.d) {
      if (it.s) {
        RecordDifference(*pair_.copylist, it.d_key, it.d, actDestToSource,
                         "changed file on destination ", 4, &UpdatedCount);
      } else {
        NewOnDestination(it);
      }
      return;
    }
    DeletedOnDestination(it);
  }

  // Changed on the source alone: copied as the backup copies a changed file
  // (a change of the permission bits alone is given to the destination file,
  // which keeps its data).
  void ChangedOnSource(Item& it) {
    if (Same(*it.s, *it.d)) {
      // The destination holds a copy of this version already.
      stored_.Add(it.s_key, StoredCopy(stored_, *it.s));
      return;
    }
    switch (CompareRecords(*it.s, *it.d, CheckAttr)) {
      case Change::kMode:
        RecordDifference(*pair_.copylist, it.s_key, it.s, actModeOnSource,
                         "changed file on source (mode) ", 3, &UpdatedCount);
        break;
      case Change::kAttr:
        RecordDifference(*pair_.copylist, it.s_key, it.s, actAttrOnSource,
                         "changed file on source (attr)", 3, &UpdatedCount);
        break;
      default:
        RecordDifference(*pair_.copylist, it.s_key, it.s, actChangedOnSource,
                         "changed file on source ", 4, &UpdatedCount);
    }
  }

  // Held by the stored list, gone from the source, unchanged on the
  // destination: ExistFile 2 deletes it, 0 asks, anything else leaves it (it
  // is never copied back to a source that deleted it).
  void DeletedOnSource(Item& it) {
    uint8_t answer = 0;
    if (ExistFile == 2) {
      answer = 'E';
    } else if (ExistFile == 0 && !CompareOnly) {
      answer =
          AskQuestion(ToOem("file \"" + it.d_key +
                            "\" was deleted on the source!  Don't touch/Erase/Copy to source"));
    }
    if (answer == 'E') {
      Delete(it.d_key, it.d, actDestOnlyDelete, "deleted on source, to delete on destination ");
    } else if (answer == 'C') {
      RecordDifference(*pair_.copylist, it.d_key, it.d, actDestNewToSource,
                       "deleted on source, copy to source ", 4, &NewCount);
    }
  }

  // Not held by the stored list, on the destination alone: a file made
  // there since the last run. ExistFile 2 and 3 copy it to the source, 0
  // asks, anything else leaves it; it is never deleted.
  void NewOnDestination(Item& it) {
    uint8_t answer = 0;
    if (ExistFile == 2 || ExistFile == 3) {
      answer = 'C';
    } else if (ExistFile == 0 && !CompareOnly) {
      answer = AskQuestion(ToOem("file \"" + it.d_key +
                                 "\" is new on the destination!  Don't touch/Copy to source"));
    }
    if (answer == 'C') {
      RecordDifference(*pair_.copylist, it.d_key, it.d, actDestNewToSource,
                       "new file on destination ", 4, &NewCount);
    }
  }

  // Held by the stored list, gone from the destination, unchanged on the
  // source: never copied again silently. ExistFile 2 deletes it from the
  // source; anything else leaves it, and says so.
  void DeletedOnDestination(Item& it) {
    if (ExistFile == 2) {
      Delete(it.s_key, it.s, actSourceDelete, "deleted on destination, to delete on source ");
      return;
    }
    const std::string message =
        "file " + it.s_key + " was deleted on the destination; it is left on the source";
    WriteLog(message, 2);
    ConsoleWriteLine(ToOem(message));
  }

  void Delete(const std::string& key, fileinfo* record, uint8_t action, const char* log_text) {
    if (!pair_.dellist) pair_.dellist = std::make_unique<filerec>(filerec::kView);
    RecordDifference(*pair_.dellist, key, record, action, log_text, 4, &DeleteCount);
  }

  Conflict MakeConflict(const Item& it) {
    Conflict c;
    c.key = it.key;
    c.s_key = it.s_key.empty() ? it.key : it.s_key;
    c.d_key = it.d_key.empty() ? it.key : it.d_key;
    c.s = it.s;
    c.d = it.d;
    return c;
  }

  Winner Choose(const Conflict& c) {
    switch (newer_file_) {
      case 2:
        return Winner::kSource;
      case 3:
        return Winner::kDestination;
      case 0: {
        if (CompareOnly) return Winner::kNone;
        uint8_t answer = AskQuestion(ToOem("conflict: file \"" + c.key + "\" " + c.reason +
                                           "!  Don't touch/Overwrite/Copy to source"));
        asked_ = true;
        return answer == 'O'   ? Winner::kSource
               : answer == 'C' ? Winner::kDestination
                               : Winner::kNone;
      }
      default:
        return Winner::kNone;
    }
  }

  void Resolve(const Conflict& c) {
    asked_ = false;
    const Winner winner = Choose(c);
    const char* outcome = winner == Winner::kSource        ? "the source's version wins"
                          : winner == Winner::kDestination ? "the destination's version wins"
                                                           : "both sides are left as they are";
    const std::string line = "conflict: " + c.key + " " + c.reason + "; " + outcome;
    WriteLog(line, 1);
    ConsoleWriteLine(ToOem(line));
    if (!asked_ && !CompareOnly) MarkRunFailed();

    const bool s_has = c.s != nullptr || c.s_folder;
    const bool d_has = c.d != nullptr || c.d_folder;
    if (winner == Winner::kNone) {
      // The files below a folder in conflict stay where they are too.
      if (c.s_folder || c.d_folder) blocked_.push_back(IdentityForm(c.key + Separator()));
      return;
    }
    if (winner == Winner::kSource) {
      if (d_has) Keep(c.d_key, c.d, &dst_, actKeepDestination);
      if (c.s) {
        RecordDifference(*pair_.copylist, c.s_key, c.s, d_has ? actOverwriteNewer : actNewOnSource,
                         "conflict, copy source to destination ", 4, &UpdatedCount);
      }
      if (c.d_folder) blocked_.push_back(IdentityForm(c.key + Separator()));
    } else {
      if (s_has) Keep(c.s_key, c.s, &src_, actKeepSource);
      if (c.d) {
        RecordDifference(*pair_.copylist, c.d_key, c.d,
                         s_has ? actDestToSource : actDestNewToSource,
                         "conflict, copy destination to source ", 4, &UpdatedCount);
      }
      if (c.s_folder) blocked_.push_back(IdentityForm(c.key + Separator()));
    }
  }

  // Adds the losing file (or folder, which has no record: one is made in the
  // owning list of its side) to the keeplist.
  void Keep(const std::string& key, fileinfo* record, filerec* owner, uint8_t action) {
    if (record == nullptr) record = owner->NewRecord(fileinfo(0, 0, kAttrDirectory));
    if (!pair_.keeplist) pair_.keeplist = std::make_unique<filerec>(filerec::kView);
    record->set_action(action);
    pair_.keeplist->Add(key, record);
    if (LogLevel >= 4) WriteLog("conflict, keep aside " + key, 4);
  }

  tslot1& pair_;
  filerec& src_;
  filerec& dst_;
  filerec& stored_;
  const int32_t newer_file_;
  Folders src_folders_;
  Folders dst_folders_;
  std::vector<std::string> blocked_;  // identity forms of folder keys, with a final separator
  bool skipped_for_source_ = false;
  bool asked_ = false;
};

}  // namespace

void ThreeWayCompare(int n, int32_t newer_file) {
  WriteLog("compare begin", 3);
  tslot1& pair = TheSet.Pair(n);
  ThreeWay(pair, newer_file).Run();
  WriteLog("compare end", 3);
}

}  // namespace kelmot
