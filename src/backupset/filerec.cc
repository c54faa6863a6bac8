#include "backupset/filerec.h"

#include <algorithm>
#include <cstring>

namespace kelmot {

namespace {
constexpr size_t kArenaChunk = 256 * 1024;
}  // namespace

filerec::filerec(Kind kind) : kind_(kind) {}
filerec::~filerec() = default;

fileinfo* filerec::NewRecord(const fileinfo& value) {
  records_.push_back(value);
  return &records_.back();
}

std::string_view filerec::StoreKey(std::string_view key) {
  if (kind_ == kView) return key;
  if (key.size() > arena_left_) {
    size_t size = std::max(kArenaChunk, key.size());
    arena_.push_back(std::make_unique<char[]>(size));
    arena_next_ = arena_.back().get();
    arena_left_ = size;
  }
  char* at = arena_next_;
  if (!key.empty()) std::memcpy(at, key.data(), key.size());
  arena_next_ += key.size();
  arena_left_ -= key.size();
  return std::string_view(at, key.size());
}

long filerec::Lower(std::string_view key) {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const Entry& e, std::string_view k) {
                               return CompareKeys(e.key, k) < 0;
                             });
  return it - entries_.begin();
}

void filerec::Add(std::string_view key, fileinfo* record) {
  if (pending_.empty()) {
    if (entries_.empty()) {
      entries_.push_back({StoreKey(key), record});
      return;
    }
    // Keys that arrive in order (a saved set file, a sorted copy list) append.
    int c = CompareKeys(entries_.back().key, key);
    if (c < 0) {
      entries_.push_back({StoreKey(key), record});
      return;
    }
    if (c == 0) {
      Entry& e = entries_.back();
      if (e.record == nullptr) {  // a removed entry comes back under the new text
        --removed_;
        e.key = StoreKey(key);
      }
      e.record = record;
      return;
    }
  }
  long i = Lower(key);
  if (i < static_cast<long>(entries_.size()) && CompareKeys(entries_[i].key, key) == 0) {
    Entry& e = entries_[static_cast<size_t>(i)];
    if (e.record == nullptr) {
      --removed_;
      e.key = StoreKey(key);
    }
    e.record = record;
    return;
  }
  pending_.push_back({StoreKey(key), record});
}

void filerec::Merge() {
  if (!pending_.empty()) {
    // Oldest first among equal keys: the first key text stays, the newest
    // record wins.
    std::stable_sort(pending_.begin(), pending_.end(), [](const Entry& a, const Entry& b) {
      return CompareKeys(a.key, b.key) < 0;
    });
    size_t out = 0;
    for (size_t i = 0; i < pending_.size(); ++i) {
      if (out > 0 && CompareKeys(pending_[out - 1].key, pending_[i].key) == 0) {
        pending_[out - 1].record = pending_[i].record;
      } else {
        pending_[out++] = pending_[i];
      }
    }
    pending_.resize(out);
    size_t old_size = entries_.size();
    entries_.insert(entries_.end(), pending_.begin(), pending_.end());
    std::inplace_merge(entries_.begin(), entries_.begin() + static_cast<long>(old_size),
                       entries_.end(), [](const Entry& a, const Entry& b) {
                         return CompareKeys(a.key, b.key) < 0;
                       });
    pending_.clear();
    pending_.shrink_to_fit();
  }
  if (removed_ > 0) {
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                  [](const Entry& e) { return e.record == nullptr; }),
                   entries_.end());
    removed_ = 0;
  }
}

fileinfo* filerec::Find(std::string_view key) {
  if (!pending_.empty()) Merge();
  long i = Lower(key);
  if (i < static_cast<long>(entries_.size()) && CompareKeys(entries_[i].key, key) == 0) {
    return entries_[i].record;
  }
  return nullptr;
}

bool filerec::Remove(std::string_view key) {
  if (!pending_.empty()) Merge();
  long i = Lower(key);
  if (i < static_cast<long>(entries_.size()) && entries_[i].record != nullptr &&
      CompareKeys(entries_[i].key, key) == 0) {
    entries_[i].record = nullptr;
    ++removed_;
    return true;
  }
  return false;
}

int filerec::Count() {
  Merge();
  return static_cast<int>(entries_.size());
}

std::string_view filerec::Key(int index) {
  Merge();
  return entries_[static_cast<size_t>(index)].key;
}

fileinfo* filerec::Record(int index) {
  Merge();
  return entries_[static_cast<size_t>(index)].record;
}

int filerec::IndexOf(std::string_view key) {
  Merge();
  long i = Lower(key);
  if (i < static_cast<long>(entries_.size()) && CompareKeys(entries_[i].key, key) == 0) {
    return static_cast<int>(i);
  }
  return -1;
}

void filerec::Delete(int index) {
  Merge();
  entries_.erase(entries_.begin() + index);
}

}  // namespace kelmot
