/*
 * Judges entries against two matchers, the reserved keys before the user's patterns, so that an
 * entry both would leave out comes back as kReserved and is not counted as an exclusion. Reserve
 * belongs before the first At or check, since nothing here locks.
 */
#include "scan/scan_filter.h"

#include <string>
#include <utility>

namespace kelmot {

ScanFilter::ScanFilter(const std::vector<std::string>& patterns) : pattern_texts_(patterns) {
  for (const std::string& p : patterns) patterns_.Add(p);
  reserved_.AddPath(kVersionsFolder, true);
  reserved_texts_.emplace_back("/" + std::string(kVersionsFolder));
  nothing_ = patterns_.empty() && reserved_.empty();
}

void ScanFilter::Reserve(const std::string& key, bool folder, std::string note) {
  reserved_.AddPath(key, folder);
  // The leading slash marks a folder: reserving folder "a" stores "/a", file "a" stores "a", and
  // SameAs tells them apart.
  reserved_texts_.push_back((folder ? "/" : "") + key);
  notes_.push_back(std::move(note));
  nothing_ = false;
}

ScanFilter::Folder ScanFilter::At(std::string_view folder) const {
  Folder f;
  f.key = folder;
  // Both flags stay false here; Check returns on nothing_ before reading them.
  if (nothing_) return f;
  f.reserved_here = reserved_.AnchoredIn(folder);
  f.anchored_here = patterns_.AnchoredIn(folder);
  return f;
}

ScanFilter::Verdict ScanFilter::CheckSlow(const Folder& folder, std::string_view name,
                                          bool is_folder) const {
  // The reserved entries are all plain keys: only the folders they lie in
  // need a look.
  if (folder.reserved_here && reserved_.Excludes(folder.key, name, is_folder))
    return Verdict::kReserved;
  if (!patterns_.empty() && patterns_.Excludes(folder.key, name, is_folder, folder.anchored_here))
    return Verdict::kExcluded;
  return Verdict::kTaken;
}

ScanFilter::Verdict ScanFilter::CheckStoredKey(std::string_view key) const {
  if (nothing_) return Verdict::kTaken;
  if (reserved_.ExcludesFileOrFolder(key)) return Verdict::kReserved;
  if (patterns_.ExcludesFileOrFolder(key)) return Verdict::kExcluded;
  return Verdict::kTaken;
}

bool ScanFilter::SameAs(const ScanFilter& other) const {
  // Order counts: the same patterns listed differently compare unequal, and Search then leaves the
  // tree listed ahead unused. Notes are not compared.
  return pattern_texts_ == other.pattern_texts_ && reserved_texts_ == other.reserved_texts_;
}

}  // namespace kelmot
