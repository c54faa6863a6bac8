#include "scan/stored_folder.h"

#include "backupset/filerec.h"

namespace kelmot {

StoredFolder::StoredFolder(const filerec* stored, int count, int64_t budget, size_t max_names)
    : stored_(stored), count_(count), budget_(budget), max_names_(max_names) {}

void StoredFolder::Start(std::string_view folder, int first, int run_end) {
  folder_.assign(folder);
  first_ = first;
  run_end_ = run_end;
  // The table is made when the folder's first file is looked up: a folder
  // that holds only folders costs nothing.
  indexed_ = false;
  read_past_run_ = false;
}

int StoredFolder::Find(std::string_view name) {
  if (!indexed_) {
    indexed_ = true;
    indexes_.clear();
    // The table of a very large folder would cost more memory than its
    // lookups save; such a folder is the caller's to search.
    too_many_ = static_cast<size_t>(run_end_ - first_) > max_names_;
    if (too_many_) return -1;
    for (int i = first_; i < run_end_; ++i) indexes_.push_back(i);
    Index();
  }
  if (too_many_) return -1;
  const size_t hash = IndexTable::Hash(name);
  int at = Lookup(name, hash);
  if (at < 0 && !read_past_run_) {
    // A file after a subfolder's, or a new one: read on once for the folder.
    read_past_run_ = true;
    const size_t before = indexes_.size();
    ReadPastRun();
    if (indexes_.size() > before) {
      Index();
      at = Lookup(name, hash);
    }
  }
  return at;
}

void StoredFolder::ReadPastRun() {
  // A folder's tree is one stretch of the list: every key from the folder's
  // first to its last begins with the folder's text, or names it in another
  // letter case (the case-folded order). The first key that does neither
  // (or such a one in another case: the rest is then left to the caller)
  // ends it.
  for (int i = run_end_; i < count_ && budget_ > 0; ++i, --budget_) {
    const auto [folder, name] = stored_->FolderAndName(i);
    if (folder.size() == folder_.size()) {
      if (folder != folder_ || indexes_.size() >= max_names_) return;
      indexes_.push_back(i);
    } else if (!folder.starts_with(folder_)) {
      return;
    }
  }
}

void StoredFolder::Index() {
  table_.Reset(indexes_.size());
  for (int index : indexes_) {
    table_.Insert(IndexTable::Hash(stored_->FolderAndName(index).second), index);
  }
}

int StoredFolder::Lookup(std::string_view name, size_t hash) const {
  return table_.Find(hash, [&](int index) { return stored_->FolderAndName(index).second == name; });
}

}  // namespace kelmot
