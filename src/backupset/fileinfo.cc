/*
 * Packs a file's time, size and attributes into a small record and decides whether two records
 * describe the same file. A record has one of two forms, marked by the exact bit: a DOS time with
 * the attribute word beside it, or a full time with mode and attributes sharing one word.
 * Comparisons use full precision only when both sides are exact.
 */
#include "backupset/fileinfo.h"

namespace kelmot {

fileinfo fileinfo::Exact(int64_t time_ns, int64_t size, uint32_t attr, bool has_mode,
                         uint32_t mode) {
  fileinfo r;
  Split(time_ns, r.time_);
  Split(size, r.size_);
  r.bits_ = kExact;
  if (has_mode) {
    // The mask keeps the mode to twelve bits; attributes sit above it, at a shift that attr() must
    // choose by the same has_mode flag.
    r.bits_ |= kHasMode | ((mode & 07777) << kModeShift) | (attr << kAttrShiftWithMode);
  } else {
    r.bits_ |= attr << kAttrShift;
  }
  return r;
}

fileinfo fileinfo::Of(const FileData& data) {
  if (!data.exact) return fileinfo(data.time, data.size, data.attr);
  return Exact(data.exact_time, data.full_size, data.attr, data.has_mode, data.mode);
}

int32_t fileinfo::dos_time() const {
  return exact() ? DosTimeOfExact(exact_time()) : static_cast<int32_t>(time_[0]);
}

uint32_t fileinfo::attr() const {
  // Without exact times the second time word is free and holds the attributes.
  if (!exact()) return time_[1];
  return bits_ >> (has_mode() ? kAttrShiftWithMode : kAttrShift);
}

FileData fileinfo::Data() const {
  FileData data;
  data.time = dos_time();
  data.size = size_low();
  data.attr = attr();
  data.exact = exact();
  if (data.exact) {
    data.exact_time = exact_time();
    data.full_size = size();
    data.has_mode = has_mode();
    data.mode = static_cast<uint16_t>(mode());
  }
  return data;
}

// If either record is inexact, both are reduced to DOS times, so finer differences count as equal.
int CompareTimes(const fileinfo& a, const fileinfo& b) {
  if (a.exact() && b.exact()) {
    return a.exact_time() < b.exact_time() ? -1 : a.exact_time() > b.exact_time() ? 1 : 0;
  }
  int32_t x = a.dos_time();
  int32_t y = b.dos_time();
  return x < y ? -1 : x > y ? 1 : 0;
}

// The first difference found wins: data, then mode, then attributes.
Change CompareRecords(const fileinfo& a, const fileinfo& b, bool check_attr) {
  if (a.exact() && b.exact()) {
    if (a.exact_time() != b.exact_time() || a.size() != b.size()) return Change::kData;
    // On POSIX the attribute word follows from the permission bits and the
    // name, so a difference of the bits is the one that counts.
    if (a.has_mode() && b.has_mode() && a.mode() != b.mode()) return Change::kMode;
  } else if (a.size_low() != b.size_low() || a.dos_time() != b.dos_time()) {
    // The cheap field first: the DOS word of an exact record is worked out.
    return Change::kData;
  }
  if (check_attr && a.attr() != b.attr()) return Change::kAttr;
  return Change::kNone;
}

fileinfo AsCopied(const fileinfo& record, bool check_attr) {
  if (!record.exact() || !record.has_mode()) return record;
  uint32_t mode = record.mode() & 0777;
  // With attributes unchecked, a read-only 04555 becomes 0555 above and 0755 here.
  if (!check_attr && (record.attr() & kAttrReadOnly) != 0) mode |= 0200;
  return fileinfo::Exact(record.exact_time(), record.size(), record.attr(), true, mode);
}

// Only a mode difference is excused, trying each side as the original.
bool SameOrCopy(const fileinfo& a, const fileinfo& b, bool check_attr) {
  const Change change = CompareRecords(a, b, check_attr);
  if (change != Change::kMode) return change == Change::kNone;
  return CompareRecords(AsCopied(a, check_attr), b, check_attr) == Change::kNone ||
         CompareRecords(a, AsCopied(b, check_attr), check_attr) == Change::kNone;
}

}  // namespace kelmot
