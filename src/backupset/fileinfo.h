// One file's record in a file list, the action codes of the comparisons, and
// the one test of whether two records describe the same file.
#ifndef KELMOT_BACKUPSET_FILEINFO_H_
#define KELMOT_BACKUPSET_FILEINFO_H_

#include <cstdint>

#include "platform/platform.h"

namespace kelmot {

// A record is either exact or classic.
//  - Exact (what a scan makes, and what a set file holds since it carries the
//    exact fields): the modification time in nanoseconds since 1970, the full
//    size, the attribute word and, where the platform has them (POSIX), the
//    permission bits. The DOS time word is worked out from the exact time.
//  - Classic (a line of an older set file): the DOS time word, the low 32 bits
//    of the size and the attribute word, as that file holds them.
//
// Memory: a list holds one record a file, so the record is kept to 20 bytes:
// two 64-bit values in 32-bit halves (4-byte alignment) and one word with the
// action, the flags, the permission bits and the attribute word of an exact
// record. An exact record keeps the attribute bits below 0x4000 with
// permission bits, below 0x4000000 without; the wider ones (no platform
// reports such bits for files) make the record classic instead (see Exact).
class fileinfo {
 public:
  fileinfo() = default;
  // A classic record.
  fileinfo(int32_t dos_time, int32_t size_low, uint32_t attr, uint8_t action = 0)
      : time_{static_cast<uint32_t>(dos_time), attr},
        size_{static_cast<uint32_t>(size_low), 0},
        bits_(action & kActionMask) {}

  // An exact record; `mode` (07777) counts only when `has_mode`. Attribute bits
  // that the record cannot keep (see above) are dropped.
  static fileinfo Exact(int64_t time_ns, int64_t size, uint32_t attr, bool has_mode, uint32_t mode);
  // True when Exact() keeps every bit of `attr`.
  static bool KeepsAttr(uint32_t attr, bool has_mode) {
    return attr < (has_mode ? kAttrLimitWithMode : kAttrLimit);
  }
  // What a listing or a file query reported: exact when the data is.
  static fileinfo Of(const FileData& data);

  bool exact() const { return (bits_ & kExact) != 0; }
  // Nanoseconds since 1970-01-01 00:00 UTC; exact records only.
  int64_t exact_time() const { return Join(time_); }
  // The DOS date-time word of the local time (worked out for exact records).
  int32_t dos_time() const;
  // Size in bytes: the full size of an exact record; a classic record knows
  // only the low 32 bits (taken as unsigned: the size of a file below 4 GiB).
  int64_t size() const { return exact() ? Join(size_) : static_cast<int64_t>(size_[0]); }
  // The low 32 bits of the size, signed, as the classic field holds them.
  int32_t size_low() const { return static_cast<int32_t>(size_[0]); }
  uint32_t attr() const;
  // Permission bits (07777), on platforms that have them, of exact records.
  bool has_mode() const { return (bits_ & kHasMode) != 0; }
  uint32_t mode() const { return has_mode() ? (bits_ >> kModeShift) & 07777 : 0; }

  // Meaningful only while the record is in a copy or deletion list.
  uint8_t action() const { return static_cast<uint8_t>(bits_ & kActionMask); }
  void set_action(uint8_t action) { bits_ = (bits_ & ~kActionMask) | (action & kActionMask); }

  // The data of the file as a copy's "unchanged since scanned" check takes it.
  FileData Data() const;

  // A classic record found equal to an exact one (a set file of an older
  // version) takes its exact fields; the action stays.
  void TakeExact(const fileinfo& other) {
    uint32_t action = bits_ & kActionMask;
    *this = other;
    bits_ = (bits_ & ~kActionMask) | action;
  }

 private:
  static constexpr uint32_t kActionMask = 15;
  static constexpr uint32_t kExact = 16;
  static constexpr uint32_t kHasMode = 32;
  static constexpr int kModeShift = 6;
  static constexpr int kAttrShiftWithMode = 18;
  static constexpr int kAttrShift = 6;
  static constexpr uint32_t kAttrLimitWithMode = 1u << (32 - kAttrShiftWithMode);
  static constexpr uint32_t kAttrLimit = 1u << (32 - kAttrShift);

  static int64_t Join(const uint32_t (&half)[2]) {
    return static_cast<int64_t>((static_cast<uint64_t>(half[1]) << 32) | half[0]);
  }
  static void Split(int64_t value, uint32_t (&half)[2]) {
    half[0] = static_cast<uint32_t>(static_cast<uint64_t>(value));
    half[1] = static_cast<uint32_t>(static_cast<uint64_t>(value) >> 32);
  }

  uint32_t time_[2] = {0, 0};  // exact: the time; classic: DOS word, attribute word
  uint32_t size_[2] = {0, 0};  // exact: the size; classic: its low 32 bits, 0
  // Bits 0-3 the action, 4 exact, 5 has_mode; exact records: with permission
  // bits, those in 6-17 and the attribute word from 18, else the attribute
  // word from 6.
  uint32_t bits_ = 0;
};

static_assert(sizeof(fileinfo) == 20, "a list holds one record a file: keep it small");

// Action codes: 0 to 3 copy source to destination, 4, 5, 8 and 12 copy
// destination to source, 6 deletes on the destination and 9 on the source, 7
// gives the destination file the source's permission bits (its data and time
// are the source's already). 10 and 11 mark the losing side of a conflict of
// the two-way sync, kept aside before the winner is copied.
enum : uint8_t {
  actNewOnSource = 0,
  actChangedOnSource = 1,
  actAttrOnSource = 2,
  actOverwriteNewer = 3,
  actNewerToSource = 4,
  actDestOnlyToSource = 5,
  actDestOnlyDelete = 6,
  actModeOnSource = 7,
  // The two-way sync's copies of a destination file to the source, with the
  // destination file's record as scanned in this run: over a file of the
  // source, or (12) where the source has none.
  actDestToSource = 8,
  actSourceDelete = 9,
  actKeepSource = 10,
  actKeepDestination = 11,
  actDestNewToSource = 12,
};

inline bool CopiesToSource(uint8_t action) {
  return action == actNewerToSource || action == actDestOnlyToSource || action == actDestToSource ||
         action == actDestNewToSource;
}

// Whether the record of a copy describes the file it copies from as this run
// scanned it (the copy is refused when that file changed since).
inline bool RecordIsOfCopiedFile(uint8_t action) {
  return action <= actOverwriteNewer || action == actDestToSource || action == actDestNewToSource;
}

// Whether a copy makes a file where the lists know of none (it replaces
// nothing).
inline bool CopiesNewFile(uint8_t action) {
  return action == actNewOnSource || action == actDestOnlyToSource || action == actDestNewToSource;
}

// The bytes that carrying out a copy-list entry copies: none for a change of
// the permission bits alone.
inline int64_t BytesToCopy(const fileinfo& record) {
  return record.action() == actModeOnSource ? 0 : record.size();
}

// How two records of one name differ, the first that applies:
//  kData: the modification time or the size (exact values when both records
//         are exact, else the DOS time word and the low 32 bits of the size);
//  kMode: only the permission bits (both records have them);
//  kAttr: only the attribute word (compared when `check_attr`);
//  kNone: they describe the same file.
// Every comparison of a source with a destination record goes through here,
// and so does any check that a file is still what its record says.
enum class Change { kNone, kData, kMode, kAttr };
Change CompareRecords(const fileinfo& a, const fileinfo& b, bool check_attr);

// What a copy of the file `record` describes is on the disk: a copy keeps the
// permission bits but set-user-ID, set-group-ID and sticky, and without
// `check_attr` a read-only file's copy is given its owner's write bit back.
// Records without permission bits are returned as they are.
fileinfo AsCopied(const fileinfo& record, bool check_attr);

// True when `a` and `b` describe the same file, or one describes a copy of
// the other's file (AsCopied): the form in which records of the two sides of
// a pair are told alike.
bool SameOrCopy(const fileinfo& a, const fileinfo& b, bool check_attr);

// <0, 0, >0 as a's modification time is before, equal to or after b's (exact
// times when both records are exact, else the DOS time words).
int CompareTimes(const fileinfo& a, const fileinfo& b);

}  // namespace kelmot

#endif  // KELMOT_BACKUPSET_FILEINFO_H_
