#include "backupset/filerec.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#include <type_traits>

#include "backupset/folded_key.h"
#include "platform/key_rule.h"
#include "platform/memory.h"

namespace kelmot {

namespace {

// A full chunk is a large page (see table_memory.h).
constexpr size_t kChunk = kLargePage;
// The first chunk is small enough for the allocator's quick lists: with one
// of 4 KiB for every list, a set of 10,000 small pairs spent a fifth of its
// run in the allocator's search of its free blocks.
constexpr size_t kFirstChunk = 512;    // then doubled up to kChunk
constexpr size_t kGrowingChunks = 12;  // kFirstChunk << 12 == kChunk
constexpr size_t kMaxChunks = size_t{1} << (32 - 21);
static_assert(kChunk == size_t{1} << 21);
// Records: the first block holds 32, each next one twice as many, up to a
// large page of them.
constexpr size_t kFirstRecords = 32;
constexpr size_t kMaxRecords = (kLargePage + sizeof(fileinfo) - 1) / sizeof(fileinfo);
constexpr size_t kMinPending = 4096;

// The last stamp handed out. A list is used by one thread at a time, but the
// loader fills one list on a thread of its own while it makes the next.
std::atomic<uint64_t> g_last_stamp = 0;

uint64_t NextStamp() {
  return g_last_stamp.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace

filerec::filerec(Kind kind) : kind_(kind), dirs_{{0, 0, 0, 0}}, stamp_(NextStamp()) {}
filerec::~filerec() = default;

fileinfo* filerec::NewRecord(const fileinfo& value) {
  static_assert(std::is_trivially_destructible_v<fileinfo>);
  if (records_used_ == record_block_size_) {
    const size_t blocks = record_blocks_.size();
    const size_t next = blocks >= 16 ? kMaxRecords : std::min(kFirstRecords << blocks, kMaxRecords);
    const size_t bytes = next * sizeof(fileinfo);
    record_blocks_.emplace_back(static_cast<fileinfo*>(AllocateTable(bytes)), TableFree{bytes});
    record_block_size_ = next;
    records_used_ = 0;
  }
  return new (record_blocks_.back().get() + records_used_++) fileinfo(value);
}

namespace {

// A name's length is stored before it, seven bits to a byte, low bits first.
size_t LengthBytes(size_t n) {
  size_t bytes = 1;
  while (n >= 0x80) {
    n >>= 7;
    ++bytes;
  }
  return bytes;
}

// The position after the last separator of `key`: the length of its directory
// part. Any ASCII byte would do as the place to split; a separator puts the
// keys of one directory on one entry of the table.
size_t DirectoryLength(std::string_view key) {
  for (size_t i = key.size(); i > 0; --i) {
    if (key[i - 1] == '/' || key[i - 1] == '\\') return i;
  }
  return 0;
}

inline uint64_t LoadBigEndian(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return __builtin_bswap64(w);
}

}  // namespace

std::string_view filerec::NameOf(const Entry& e) const {
  const auto* p = reinterpret_cast<const unsigned char*>(NameAt(e));
  size_t n = 0;
  int shift = 0;
  while (*p & 0x80) {
    n |= size_t{*p++ & 0x7Fu} << shift;
    shift += 7;
  }
  n |= size_t{*p++} << shift;
  return {reinterpret_cast<const char*>(p), n};
}

std::string_view filerec::Text(const Entry& e, std::string* buffer) const {
  if (DirIndex(e) == 0) return NameOf(e);
  std::string_view dir = DirText(dirs_[DirIndex(e)]);
  std::string_view name = NameOf(e);
  buffer->assign(dir.data(), dir.size());
  buffer->append(name.data(), name.size());
  return *buffer;
}

char* filerec::Allocate(size_t size, uint32_t* ref) {
  if (chunks_.empty() || size > chunk_size_ - chunk_used_ || chunk_used_ > kOffsetMask) {
    // A new chunk, also for text that would fit in an earlier one.
    if (chunks_.size() == kMaxChunks) throw std::bad_alloc();
    // The first chunks are small and grow: a set of many small pairs holds
    // many short lists, and a full chunk for each is memory the system must
    // map, fault in and unmap again.
    const size_t next = chunks_.size() < kGrowingChunks ? kFirstChunk << chunks_.size() : kChunk;
    chunk_size_ = std::max(next, size);
    chunks_.emplace_back(static_cast<char*>(AllocateTable(chunk_size_)), TableFree{chunk_size_});
    chunk_used_ = 0;
  }
  *ref = static_cast<uint32_t>((chunks_.size() - 1) << kChunkBits | chunk_used_);
  char* at = chunks_.back().get() + chunk_used_;
  chunk_used_ += size;
  return at;
}

uint32_t filerec::NewDir(std::string_view dir, const Dir* lent) {
  if (dirs_.size() >= kLentName) throw std::bad_alloc();
  if (lent != nullptr && lent->length == dir.size()) {
    // The same key's folder there: the same text, which costs nothing here.
    Dir d = *lent;
    d.lent = true;
    dirs_.push_back(d);
    return static_cast<uint32_t>(dirs_.size() - 1);
  }
  std::string folded;
  AppendFoldedForm(dir, &folded);
  Dir d{0, static_cast<uint32_t>(dir.size()), 0, static_cast<uint32_t>(folded.size())};
  std::memcpy(Allocate(dir.size(), &d.text), dir.data(), dir.size());
  std::memcpy(Allocate(folded.size(), &d.folded), folded.data(), folded.size());
  dirs_.push_back(d);
  return static_cast<uint32_t>(dirs_.size() - 1);
}

filerec::Entry filerec::MakeEntry(std::string_view key, fileinfo* record, const LentName* lent) {
  if (key.size() > UINT32_MAX) throw std::bad_alloc();
  size_t split = DirectoryLength(key);
  Entry e{0, 0, record};
  // The second key in a row in one directory gives the directory its entry;
  // a directory with a single file costs no more than that file's key.
  const Dir* lent_dir = lent != nullptr ? lent->dir : nullptr;
  if (split > 0 && split == last_dir_length_ && std::memcmp(key.data(), last_dir_, split) == 0) {
    e.dir = last_dir_id_ != 0 ? last_dir_id_ : NewDir(key.substr(0, split), lent_dir);
  } else if (split > 0 && lent_dir != nullptr && lent_dir->length == split) {
    // A borrowed folder costs no text: the first key of a folder takes it too.
    e.dir = NewDir(key.substr(0, split), lent_dir);
  }
  std::string_view name = e.dir == 0 ? key : key.substr(split);
  const char* text;  // the name's bytes as kept
  const bool borrowed = lent != nullptr && lent->text.size() == name.size();
  if (borrowed) {
    // The key is the lender's: equal sizes mean the same bytes.
    e.name = lent->ref;
    text = lent->text.data();
  } else {
    char* at = Allocate(LengthBytes(name.size()) + name.size(), &e.name);
    size_t n = name.size();
    while (n >= 0x80) {
      *at++ = static_cast<char>(0x80 | (n & 0x7F));
      n >>= 7;
    }
    *at++ = static_cast<char>(n);
    if (!name.empty()) std::memcpy(at, name.data(), name.size());
    text = at;
  }
  last_dir_ = e.dir == 0 ? text : DirText(dirs_[e.dir]).data();
  last_dir_length_ = split;
  last_dir_id_ = e.dir;
  if (borrowed) e.dir |= kLentName;
  return e;
}

int filerec::CompareEntries(const Entry& a, const Entry& b) {
  if (DirIndex(a) == DirIndex(b)) return CompareKeys(NameOf(a), NameOf(b));
  // The folded forms of the directories decide where they part within both;
  // otherwise (one lies inside the other, or they differ only in case) the
  // whole keys are compared.
  std::string_view fa = FoldedDir(dirs_[DirIndex(a)]);
  std::string_view fb = FoldedDir(dirs_[DirIndex(b)]);
  size_t n = std::min(fa.size(), fb.size());
  if (int c = n == 0 ? 0 : std::memcmp(fa.data(), fb.data(), n); c != 0) return c < 0 ? -1 : 1;
  return CompareKeys(Text(a, &compare_a_), Text(b, &compare_b_));
}

int filerec::CompareToKey(const Entry& e, std::string_view key, std::string* buffer) const {
  // Keys that share the bytes of e's directory compare as their rests: the
  // directory ends with a separator, so nothing is decoded across its end.
  std::string_view dir = DirIndex(e) == 0 ? std::string_view() : DirText(dirs_[DirIndex(e)]);
  if (dir.empty() ||
      (key.size() >= dir.size() && std::memcmp(key.data(), dir.data(), dir.size()) == 0)) {
    return CompareKeys(NameOf(e), key.substr(dir.size()));
  }
  return CompareKeys(Text(e, buffer), key);
}

uint64_t filerec::ChunkOf(const Entry& e, size_t depth, bool ascii, int* rest) {
  std::string_view folded = FoldedDir(dirs_[DirIndex(e)]);
  std::string_view name = NameOf(e);
  size_t in_dir = depth < folded.size() ? folded.size() - depth : 0;
  if (in_dir >= 8) {
    // The name adds at least one folded byte when it is not empty.
    *rest = in_dir > 8 || !name.empty() ? 9 : 8;
    return LoadBigEndian(folded.data() + depth);
  }
  int name_rest;
  uint64_t chunk = FoldedChunk(name, depth - (folded.size() - in_dir), ascii, &name_rest);
  if (in_dir > 0) {
    uint64_t head = 0;
    for (size_t k = 0; k < in_dir; ++k) {
      head |= uint64_t{static_cast<unsigned char>(folded[depth + k])} << (56 - 8 * k);
    }
    chunk = head | chunk >> (8 * in_dir);
  }
  *rest = std::min(9, static_cast<int>(in_dir) + name_rest);
  return chunk;
}

size_t filerec::Lower(const Entry* v, size_t low, size_t high, std::string_view key,
                      std::string* buffer) const {
  while (low < high) {
    size_t mid = low + (high - low) / 2;
    if (CompareToKey(v[mid], key, buffer) < 0) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low;
}

size_t filerec::Lower(const Entries& v, size_t n, const Entry& key) {
  size_t low = 0;
  size_t high = n;
  while (low < high) {
    size_t mid = low + (high - low) / 2;
    if (CompareEntries(v[mid], key) < 0) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low;
}

void filerec::Add(std::string_view key, fileinfo* record) {
  AddEntry(key, record, nullptr);
}

void filerec::BorrowNamesFrom(const filerec& lender) {
  if (lender_ != nullptr || lender.lender_ != nullptr || &lender == this) return;
  lender_ = &lender;
  lent_chunks_ = lender.chunks_;
}

void filerec::AddLentKey(std::string_view key, fileinfo* record, int index) {
  if (lender_ == nullptr) {  // BorrowNamesFrom refused the lender
    AddEntry(key, record, nullptr);
    return;
  }
  const Entry& e = lender_->entries_[static_cast<size_t>(index)];
  // Text the lender added after this list began to borrow is not kept for it.
  auto kept = [this](uint32_t ref) { return (ref >> kChunkBits) < lent_chunks_.size(); };
  if ((e.dir & kLentName) != 0 || !kept(e.name)) {
    AddEntry(key, record, nullptr);
    return;
  }
  const Dir* dir = DirIndex(e) != 0 ? &lender_->dirs_[DirIndex(e)] : nullptr;
  if (dir != nullptr && (dir->lent || !kept(dir->text) || !kept(dir->folded))) dir = nullptr;
  LentName lent{lender_->NameOf(e), e.name, dir};
  AddEntry(key, record, &lent);
}

void filerec::ExpectAdditions(size_t keys) {
  // Only tables of large blocks, whose pages are taken as they are first
  // written to: a smaller list grows at little cost.
  if (keys * sizeof(Entry) < kLargePage || keys <= pending_.capacity()) return;
  pending_.reserve(keys + keys / 4);
}

int filerec::LowerBound(std::string_view key, int from, int to) const {
  // Callers on several threads each put keys together in a buffer of their own.
  thread_local std::string text;
  const size_t high = to < 0 ? entries_.size() : static_cast<size_t>(to);
  return static_cast<int>(Lower(entries_.data(), static_cast<size_t>(from), high, key, &text));
}

int filerec::DirectoryRunEnd(int from, std::string_view dir) const {
  size_t i = static_cast<size_t>(from);
  uint32_t same = 0;  // a table entry found to hold `dir`
  for (; i < entries_.size(); ++i) {
    const Entry& e = entries_[i];
    const uint32_t d = DirIndex(e);
    if (d != 0) {
      if (d == same) continue;
      if (DirText(dirs_[d]) != dir) break;
      same = d;
    } else {
      std::string_view whole = NameOf(e);
      if (DirectoryLength(whole) != dir.size() || !whole.starts_with(dir)) break;
    }
  }
  return static_cast<int>(i);
}

std::pair<std::string_view, std::string_view> filerec::FolderAndName(int index) const {
  // A key kept whole holds its folder in its name.
  const auto parts = KeyParts(index);
  if (!parts.first.empty()) return parts;
  const size_t split = DirectoryLength(parts.second);
  return {parts.second.substr(0, split), parts.second.substr(split)};
}

void filerec::AddEntry(std::string_view key, fileinfo* record, const LentName* lent) {
  stamp_ = NextStamp();
  if (pending_.empty()) {
    // Keys that arrive in order (a saved set file, a sorted list) append.
    int c = entries_.empty() ? -1 : CompareToKey(entries_.back(), key);
    if (c < 0) {
      entries_.push_back(MakeEntry(key, record, lent));
      return;
    }
  }
  in_order_ = false;
  size_t i = Lower(entries_, entries_.size(), key);
  if (i < entries_.size() && CompareToKey(entries_[i], key) == 0) {
    Entry& e = entries_[i];
    if (e.record == nullptr) {  // a removed entry comes back under the new text
      --removed_;
      Entry fresh = MakeEntry(key, record, lent);
      e.dir = fresh.dir;
      e.name = fresh.name;
    }
    e.record = record;
    return;
  }
  if (sorted_ == pending_.size()) {
    int c = pending_.empty() ? -1 : CompareToKey(pending_.back(), key);
    if (c < 0) {
      pending_.push_back(MakeEntry(key, record, lent));
      ++sorted_;
      return;
    }
  }
  size_t j = Lower(pending_, sorted_, key);
  if (j < sorted_ && CompareToKey(pending_[j], key) == 0) {
    pending_[j].record = record;
    return;
  }
  pending_.push_back(MakeEntry(key, record, lent));
}

namespace {

// One key being sorted: eight bytes of its folded form at the current depth,
// how many folded bytes are left from there (9: more than eight), and its
// place among the keys being sorted (their order of addition).
struct SortItem {
  uint64_t chunk;
  uint32_t index;
  uint8_t rest;
  uint8_t ascii;
};

struct ChunkBefore {
  bool operator()(const SortItem& a, const SortItem& b) const {
    if (a.chunk != b.chunk) return a.chunk < b.chunk;
    if (a.rest != b.rest) return a.rest < b.rest;
    return a.index < b.index;
  }
};

// Below this many keys, or this deep into them, keys are compared whole.
constexpr size_t kRadixMinKeys = 32;
constexpr size_t kRadixMaxDepth = 256;
constexpr size_t kDecodeMaxDepth = 64;

}  // namespace

// Sorts n entries by key, equal keys in their present order. Sorting by
// comparing waits on two key texts from all over the arena in each of some
// twenty comparisons per key. Instead the keys are sorted eight folded bytes at
// a time: each round copies every key's next eight bytes into a compact array
// (its reads known in advance, so fetched ahead), sorts that, and only groups
// still equal go on to the next eight bytes. A group whose folded forms have
// ended holds case twins: under the exact rule their bytes order them.
void filerec::SortByKey(Entry* entries, size_t n) {
  if (n < 2) return;
  std::vector<SortItem> items(n);
  for (size_t i = 0; i < n; ++i) {
    items[i].index = static_cast<uint32_t>(i);
    items[i].ascii = KeyIsAscii(NameOf(entries[i]));
  }
  const bool exact = KeyRule == KeyIdentity::kExactBytes;
  auto whole = [&](const SortItem& a, const SortItem& b) {
    int c = CompareEntries(entries[a.index], entries[b.index]);
    return c < 0 || (c == 0 && a.index < b.index);
  };
  struct Range {
    size_t first, last, depth;
  };
  std::vector<Range> work{{0, n, 0}};
  while (!work.empty()) {
    Range r = work.back();
    work.pop_back();
    SortItem* first = items.data() + r.first;
    SortItem* last = items.data() + r.last;
    if (r.last - r.first < kRadixMinKeys || r.depth >= kRadixMaxDepth) {
      std::sort(first, last, whole);
      continue;
    }
    // A non-ASCII name's chunk is decoded from the name's start in every
    // round (directories keep their folded form), so a group that holds one
    // this deep into its name (long names that share long prefixes) is
    // compared whole instead: the comparison skips the common prefix bytewise.
    if (r.depth >= kDecodeMaxDepth && std::any_of(first, last, [&](const SortItem& item) {
          return !item.ascii &&
                 r.depth >= dirs_[DirIndex(entries[item.index])].folded_length + kDecodeMaxDepth;
        })) {
      std::sort(first, last, whole);
      continue;
    }
    // The keys lie all over the arena: fetch ahead, the entry first and its
    // key text a little later.
    for (SortItem* it = first; it != last; ++it) {
      if (last - it > 32) __builtin_prefetch(&entries[it[32].index]);
      if (last - it > 16) __builtin_prefetch(NameAt(entries[it[16].index]));
      int rest;
      it->chunk = ChunkOf(entries[it->index], r.depth, it->ascii, &rest);
      it->rest = static_cast<uint8_t>(rest);
    }
    // Keys of one directory share their first bytes: a round in which they
    // all agree needs no sort.
    if (!std::is_sorted(first, last, ChunkBefore())) std::sort(first, last, ChunkBefore());
    for (SortItem* run = first; run != last;) {
      SortItem* end = run + 1;
      while (end != last && end->chunk == run->chunk && end->rest == run->rest) ++end;
      if (end - run > 1) {
        if (run->rest == 9) {
          work.push_back({static_cast<size_t>(run - items.data()),
                          static_cast<size_t>(end - items.data()), r.depth + 8});
        } else if (exact) {
          // Equal folded forms: case twins, which the bytes order.
          std::sort(run, end, whole);
        }
      }
      run = end;
    }
  }
  // Gather the entries in the order of the items, as an array of entries in
  // the items' own storage, fetching ahead. An entry is no larger than an item
  // (smaller on 32-bit targets), so entry i ends within item i, whose index is
  // read before it is overwritten.
  static_assert(sizeof(Entry) <= sizeof(SortItem));
  unsigned char* gathered = reinterpret_cast<unsigned char*>(items.data());
  for (size_t i = 0; i < n; ++i) {
    if (i + 16 < n) __builtin_prefetch(&entries[items[i + 16].index]);
    Entry e = entries[items[i].index];
    std::memcpy(gathered + i * sizeof(Entry), &e, sizeof e);
  }
  std::memcpy(static_cast<void*>(entries), gathered, n * sizeof(Entry));
}

void filerec::SortTail() {
  if (sorted_ == pending_.size()) return;
  auto tail = pending_.begin() + static_cast<long>(sorted_);
  // The tail is in the order of addition, which the sort keeps for equal keys.
  SortByKey(pending_.data() + sorted_, pending_.size() - sorted_);
  // Equal keys fold into one entry: the first key text, the newest record.
  auto out = tail;
  for (auto in = tail; in != pending_.end(); ++in) {
    if (pending_.end() - in > 16) __builtin_prefetch(NameAt(in[16]));
    if (out != tail && CompareEntries(out[-1], *in) == 0) {
      out[-1].record = in->record;
    } else {
      *out++ = *in;
    }
  }
  pending_.erase(out, pending_.end());
  // The tail holds no key of the sorted run (Add looks there first).
  size_t count = pending_.size() - sorted_;
  if (sorted_ > 0) {
    std::vector<Entry> added(tail, pending_.end());
    MergeSorted(&pending_, sorted_, added.data(), count);
  }
  sorted_ = pending_.size();
}

void filerec::MergeSorted(Entries* run, size_t size, const Entry* added, size_t count) {
  Entries& v = *run;
  size_t high = size;           // v[0, high) not yet moved
  size_t write = size + count;  // v[write, end) final
  if (count * 32 < size) {
    // Few against many, the usual case between lookups: each addition finds
    // its place by a binary search, and the run behind it moves up in one go.
    for (size_t k = count; k-- > 0;) {
      size_t at = Lower(v, high, added[k]);
      std::move_backward(v.begin() + static_cast<long>(at), v.begin() + static_cast<long>(high),
                         v.begin() + static_cast<long>(write));
      write -= high - at;
      v[--write] = added[k];
      high = at;
    }
    return;
  }
  while (count > 0) {
    if (high > 0 && CompareEntries(added[count - 1], v[high - 1]) < 0) {
      v[--write] = v[--high];
    } else {
      v[--write] = added[--count];
    }
  }
}

void filerec::MovePending() {
  if (pending_.empty()) return;
  // The two runs hold no equal keys: merge the smaller into the larger one's
  // storage, from the back, without a third buffer.
  if (entries_.size() < pending_.size()) entries_.swap(pending_);
  size_t size = entries_.size();
  entries_.resize(size + pending_.size());
  MergeSorted(&entries_, size, pending_.data(), pending_.size());
  if (pending_.capacity() > kMinPending) {
    Entries().swap(pending_);
  } else {
    pending_.clear();
  }
  sorted_ = 0;
}

void filerec::Prepare() {
  SortTail();
  size_t limit = std::max(kMinPending, 4 * static_cast<size_t>(std::sqrt(entries_.size())));
  if (pending_.size() > limit) MovePending();
}

void filerec::Merge() {
  if (pending_.empty() && removed_ == 0) return;
  if (removed_ > 0) {
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                  [](const Entry& e) { return e.record == nullptr; }),
                   entries_.end());
    removed_ = 0;
  }
  SortTail();
  MovePending();
}

fileinfo* filerec::Find(std::string_view key) {
  Prepare();
  size_t i = Lower(entries_, entries_.size(), key);
  if (i < entries_.size() && CompareToKey(entries_[i], key) == 0) return entries_[i].record;
  size_t j = Lower(pending_, pending_.size(), key);
  if (j < pending_.size() && CompareToKey(pending_[j], key) == 0) return pending_[j].record;
  return nullptr;
}

bool filerec::Remove(std::string_view key) {
  stamp_ = NextStamp();
  in_order_ = false;
  Prepare();
  size_t i = Lower(entries_, entries_.size(), key);
  if (i < entries_.size() && CompareToKey(entries_[i], key) == 0) {
    if (entries_[i].record == nullptr) return false;
    entries_[i].record = nullptr;
    ++removed_;
    return true;
  }
  size_t j = Lower(pending_, pending_.size(), key);
  if (j < pending_.size() && CompareToKey(pending_[j], key) == 0) {
    pending_.erase(pending_.begin() + static_cast<long>(j));
    sorted_ = pending_.size();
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
  return Text(entries_[static_cast<size_t>(index)], &key_text_);
}

bool filerec::KeyIs(int index, std::string_view key) const {
  const Entry& e = entries_[static_cast<size_t>(index)];
  const std::string_view name = NameOf(e);
  if (DirIndex(e) == 0) return name == key;
  const std::string_view dir = DirText(dirs_[DirIndex(e)]);
  return dir.size() + name.size() == key.size() && key.starts_with(dir) &&
         key.substr(dir.size()) == name;
}

fileinfo* filerec::Record(int index) {
  Merge();
  return entries_[static_cast<size_t>(index)].record;
}

int filerec::IndexOf(std::string_view key) {
  Merge();
  size_t i = Lower(entries_, entries_.size(), key);
  if (i < entries_.size() && CompareToKey(entries_[i], key) == 0) {
    return static_cast<int>(i);
  }
  return -1;
}

void filerec::Delete(int index) {
  stamp_ = NextStamp();
  in_order_ = false;
  Merge();
  entries_.erase(entries_.begin() + index);
}

}  // namespace kelmot
