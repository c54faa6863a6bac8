#include "scan/tree_map.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "backupset/backupset.h"
#include "backupset/folded_key.h"
#include "platform/key_rule.h"
#include "platform/path_rules.h"
#include "platform/platform.h"
#include "run/run_state.h"
#include "run/temp_journal.h"

namespace kelmot {

namespace {

// The form two paths are compared in: the bytes, or the case-folded form.
std::string Form(std::string_view path) {
  if (KeyRule == KeyIdentity::kExactBytes) return std::string(path);
  std::string form;
  AppendFoldedForm(path, &form);
  return form;
}

std::string FullFolder(const std::string& path) {
  std::string full = Sys().ResolvedPath(path);
  AddSeparator(&full);
  return full;
}

// A folder path or a file path is the same as, or lies below, `folder`.
bool WithinOrSame(const std::string& folder, const std::string& path) {
  if (!KeyBelow(folder, path).empty()) return true;
  std::string with_separator = path;
  AddSeparator(&with_separator);
  return Form(with_separator) == Form(folder);
}

std::string PairText(int index, const std::string& source, const std::string& destination) {
  return "N" + std::to_string(index + 1) + " (" + source + " to " + destination + ")";
}

}  // namespace

std::string KeyBelow(const std::string& root, const std::string& path) {
  if (KeyRule == KeyIdentity::kExactBytes) {
    if (path.size() > root.size() && path.starts_with(root)) return path.substr(root.size());
    return std::string();
  }
  // Folding may change a text's length: compare at each separator instead.
  const std::string root_form = Form(root);
  for (size_t at = 0; at < path.size(); ++at) {
    if (!IsSeparator(path[at])) continue;
    if (Form(std::string_view(path).substr(0, at + 1)) == root_form) {
      return at + 1 < path.size() ? path.substr(at + 1) : std::string();
    }
  }
  return std::string();
}

TreeMap::TreeMap(backupset* set) {
  std::vector<std::string> names = {SetFileName, IniFileName, TempJournalName()};
  if (!LogFileName.empty()) {
    names.push_back(LogFileName);
    names.push_back(LogFileName + ".1");  // the log kept when it was last cut
  }
  Platform& sys = Sys();
  for (const std::string& name : names) {
    if (name.empty()) continue;
    // As named (a link in the tree is listed under its own name) and as the
    // file it leads to.
    std::string folder = DirectoryPart(name);
    if (folder.empty()) folder = CurrentDirectoryRoot();
    own_files_.push_back(FullFolder(folder) + NamePart(name));
    std::string resolved = sys.ResolvedPath(name);
    if (resolved != own_files_.back()) own_files_.push_back(std::move(resolved));
  }
  if (set == nullptr) return;
  // Every root is resolved in one call: the roots of a set of many pairs share
  // their folders.
  std::vector<std::string> roots;
  for (int i = 0; i < set->Count(); ++i) {
    const tslot1& slot = set->Pair(i);
    roots.push_back(slot.source);
    roots.push_back(slot.destination);
    roots.push_back(slot.adestination);
  }
  std::vector<std::string> resolved = sys.ResolvedPaths(roots);
  for (int i = 0; i < set->Count(); ++i) {
    const tslot1& slot = set->Pair(i);
    std::string* full = &resolved[3 * static_cast<size_t>(i)];
    Pair p;
    p.single = slot.single != 0;
    p.source_text = slot.source;
    p.destination_text = slot.destination;
    p.source = std::move(full[0]);
    if (!p.single) AddSeparator(&p.source);
    for (std::string* folder : {&full[1], &full[2]}) {
      if (folder->empty()) continue;
      AddSeparator(folder);
      p.writes.push_back(p.single ? *folder + NamePart(slot.source) : *folder);
      p.folders.push_back(std::move(*folder));
    }
    pairs_.push_back(std::move(p));
  }
  for (size_t i = 0; i < pairs_.size(); ++i) {
    const int n = static_cast<int>(i);
    sources_.push_back({Form(pairs_[i].source), n});
    for (const std::string& folder : pairs_[i].folders) folders_.push_back({Form(folder), n});
  }
  auto by_form = [](const FormEntry& a, const FormEntry& b) { return a.form < b.form; };
  std::sort(sources_.begin(), sources_.end(), by_form);
  std::sort(folders_.begin(), folders_.end(), by_form);
}

std::vector<int> TreeMap::Beginning(const std::vector<FormEntry>& index, std::string_view prefix) {
  std::vector<int> found;
  auto it = std::lower_bound(index.begin(), index.end(), prefix,
                             [](const FormEntry& e, std::string_view p) { return e.form < p; });
  for (; it != index.end() && it->form.starts_with(prefix); ++it) found.push_back(it->pair);
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

bool TreeMap::Feeds(const Pair& from, const Pair& to) const {
  for (size_t i = 0; i < from.folders.size(); ++i) {
    const std::string& folder = from.folders[i];
    if (!from.single) {
      if (WithinOrSame(folder, to.source)) return true;
      continue;
    }
    // One file: the other's source file itself, or a file of its tree
    // written straight into its root (a destination folder deeper in the
    // tree is left out of its scan).
    const std::string& file = from.writes[i];
    if (to.single ? Form(file) == Form(to.source) : Form(folder) == Form(to.source)) return true;
  }
  return false;
}

std::string TreeMap::CycleText() const {
  const int n = static_cast<int>(pairs_.size());
  for (int i = 0; i < n; ++i) {
    if (Feeds(pairs_[i], pairs_[i])) {
      const Pair& p = pairs_[i];
      return "Pair " + PairText(i, p.source_text, p.destination_text) +
             " writes into its own source: nothing was scanned or written";
    }
  }
  // The pairs each one feeds. A pair can feed only those whose source's form
  // begins with the form of one of its folders (its separator left off, so
  // that a single-file source of that name is found too); Feeds decides.
  std::vector<std::vector<int>> fed(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    for (const std::string& folder : pairs_[i].folders) {
      std::string prefix = Form(folder);
      if (!prefix.empty() && IsSeparator(prefix.back())) prefix.pop_back();
      for (int next : Beginning(sources_, prefix)) {
        if (next != i && Feeds(pairs_[i], pairs_[next])) fed[i].push_back(next);
      }
    }
    std::sort(fed[i].begin(), fed[i].end());
    fed[i].erase(std::unique(fed[i].begin(), fed[i].end()), fed[i].end());
  }
  // Depth-first search for a cycle: a pair met again while its own path is
  // still being followed closes one.
  std::vector<int> state(n, 0);  // 0 unseen, 1 on the path, 2 done
  std::vector<int> path;
  std::vector<int> cycle;
  auto visit = [&](auto&& self, int at) -> bool {
    state[at] = 1;
    path.push_back(at);
    for (int next : fed[at]) {
      if (state[next] == 1) {
        size_t begin = 0;
        while (path[begin] != next) ++begin;
        cycle.assign(path.begin() + static_cast<long>(begin), path.end());
        return true;
      }
      if (state[next] == 0 && self(self, next)) return true;
    }
    path.pop_back();
    state[at] = 2;
    return false;
  };
  for (int i = 0; i < n && cycle.empty(); ++i) {
    if (state[i] == 0) visit(visit, i);
  }
  if (cycle.empty()) return std::string();
  std::string text = "Pairs ";
  for (size_t k = 0; k < cycle.size(); ++k) {
    if (k > 0) text += k + 1 == cycle.size() ? " and " : ", ";
    const Pair& p = pairs_[cycle[k]];
    text += PairText(cycle[k], p.source_text, p.destination_text);
  }
  return text + " feed each other in a cycle: nothing was scanned or written";
}

void TreeMap::OwnFilesBelow(const std::string& root, std::vector<Reservation>* out) const {
  for (const std::string& file : own_files_) {
    std::string key = KeyBelow(root, file);
    if (!key.empty())
      out->push_back({std::move(key), false, "leaves out " + file + ": a file of its own"});
  }
}

void TreeMap::DestinationsBelow(const std::string& root, int skip,
                                std::vector<Reservation>* out) const {
  for (int j : Beginning(folders_, Form(root))) {
    if (j == skip) continue;
    for (const std::string& folder : pairs_[static_cast<size_t>(j)].folders) {
      std::string key = KeyBelow(root, folder);
      if (key.empty()) continue;
      if (IsSeparator(key.back())) key.pop_back();
      out->push_back({std::move(key), true,
                      "leaves out " + folder + ": destination of pair N" + std::to_string(j + 1)});
    }
  }
}

std::shared_ptr<const ScanFilter> TreeMap::FilterWith(std::vector<Reservation> reserved) const {
  // Most trees of a set of many pairs hold nothing to reserve: they share
  // one filter instead of building one each.
  if (reserved.empty()) {
    if (!plain_) plain_ = std::make_shared<ScanFilter>(ExcludePatterns);
    return plain_;
  }
  auto filter = std::make_shared<ScanFilter>(ExcludePatterns);
  for (Reservation& r : reserved) filter->Reserve(r.key, r.folder, std::move(r.note));
  return filter;
}

std::shared_ptr<const ScanFilter> TreeMap::SourceFilter(int n) const {
  const Pair& pair = pairs_[static_cast<size_t>(n)];
  if (pair.single) return nullptr;
  std::vector<Reservation> reserved;
  OwnFilesBelow(pair.source, &reserved);
  DestinationsBelow(pair.source, -1, &reserved);
  return FilterWith(std::move(reserved));
}

std::shared_ptr<const ScanFilter> TreeMap::DestinationFilter(int n) const {
  const Pair& pair = pairs_[static_cast<size_t>(n)];
  if (pair.single || pair.folders.empty()) return nullptr;
  const std::string& root = pair.folders[0];
  std::vector<Reservation> reserved;
  OwnFilesBelow(root, &reserved);
  DestinationsBelow(root, n, &reserved);
  return FilterWith(std::move(reserved));
}

std::shared_ptr<const ScanFilter> TreeMap::RootFilter(const std::string& root) const {
  std::vector<Reservation> reserved;
  OwnFilesBelow(FullFolder(root), &reserved);
  return FilterWith(std::move(reserved));
}

}  // namespace kelmot
