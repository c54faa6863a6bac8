// Writing TheSet back to the backup-set file.
//
// The text is built in large chunks and handed to an atomic file: it goes to a
// temporary file beside the set file, which replaces the set file only once it
// is complete and on disk. Any failure leaves the old file as it was.
//
// The end of a run that found nothing leaves a file alone that already holds
// what the save would write: rewriting it, and flushing it to disk, is most of
// such a run's cost for a large set.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backupset/backupset.h"
#include "backupset/durable_copies.h"
#include "backupset/escaped_key.h"
#include "backupset/set_file.h"
#include "backupset/set_file_text.h"
#include "platform/platform.h"
#include "platform/text_codec.h"
#include "run/run_log.h"
#include "run/run_state.h"
#include "run/temp_journal.h"

namespace kelmot {

namespace {

constexpr size_t kChunk = 1 << 20;
// Lines made at a time: about 1 MiB of text.
constexpr int kLinesPerPiece = 8192;

// Appends `value` to *out as the file holds it: as it is (UTF-8), or in the
// code page of set files.
void AppendText(std::string_view value, bool utf8, std::string* out) {
  if (utf8) {
    out->append(value);
  } else {
    AppendInSetFileCodePage(value, out);
  }
}

// Makes the file lines of a list; keeps scratch texts and a cache of DOS
// dates from one piece of lines to the next. A line is written in place into
// the text, its key from its two parts: this runs for every file of a set.
class LineMaker {
 public:
  explicit LineMaker(bool utf8) : as_is_(utf8 || SetFileCodePageHoldsAll()), utf8_(utf8) {}

  // Appends the lines of the entries [begin, end) of `list` (in order) to *out.
  void Append(const filerec& list, int begin, int end, std::string* out) {
    for (int i = begin; i < end; ++i) {
      const auto [dir, name] = list.KeyParts(i);
      if (dir.empty() && name.empty()) continue;  // no list holds one
      const fileinfo& info = *list.RecordAt(i);
      // The key goes in as it is and is looked at there; one that the line
      // cannot carry is put back escaped.
      const size_t start = out->size();
      out->append(dir).append(name);
      const std::string_view key = std::string_view(*out).substr(start);
      if (!as_is_ || !PlainKey(key)) {
        key_.assign(key);
        out->resize(start);
        if (PlainKey(key_)) {
          AppendText(key_, utf8_, out);
        } else {
          escaped_.clear();
          AppendEscapedKey(key_, &escaped_);
          AppendText(escaped_, utf8_, out);
        }
      }
      AppendFields(info, out);
    }
  }

 private:
  // " | " and the fields of `info`, then the line end: the four classic
  // fields, which every reader takes, then the exact ones, which older
  // readers skip.
  void AppendFields(const fileinfo& info, std::string* out) {
    AppendField(info.exact() ? dos_times_.Of(info.exact_time()) : info.dos_time(), out);
    AppendField(info.size_low(), out);
    AppendField(static_cast<int32_t>(info.attr()), out);
    if (info.exact()) {
      AppendField(info.exact_time(), out);
      AppendField(info.size(), out);
      if (info.has_mode()) {
        char text[16] = " | 0";
        const uint32_t mode = info.mode();
        // "0" alone for no bits, else a leading 0 and the octal digits: "0644".
        char* start = mode == 0 ? text + 3 : text + 4;
        char* end = std::to_chars(start, text + sizeof text, mode, 8).ptr;
        out->append(text, static_cast<size_t>(end - text));
      }
    }
    out->append("\r\n", 2);
  }

  // " | " and `value`, in one append.
  static void AppendField(int64_t value, std::string* out) {
    char text[32] = " | ";
    char* end = std::to_chars(text + 3, text + sizeof text, value).ptr;
    out->append(text, static_cast<size_t>(end - text));
  }

  const bool as_is_;  // the key's bytes are the line's
  const bool utf8_;
  std::string key_;
  std::string escaped_;
  DosTimeCache dos_times_;
};

// What the set file holds, as far as a save writes it: each pair's roots,
// single flag and destination list (by its stamp). Valid while g_matches.
struct SavedPair {
  std::string source;
  std::string destination;
  std::string adestination;
  uint8_t single;
  uint64_t list_stamp;  // 0: no list
};
bool g_matches = false;
std::vector<SavedPair> g_saved;

SavedPair StateOf(tslot1& pair) {
  return {pair.source, pair.destination, pair.adestination, pair.single,
          pair.dstfiles ? pair.dstfiles->Stamp() : 0};
}

bool SameState(const SavedPair& a, const SavedPair& b) {
  return a.source == b.source && a.destination == b.destination &&
         a.adestination == b.adestination && a.single == b.single && a.list_stamp == b.list_stamp;
}

// True when the file holds what SaveSet() would write now.
bool FileMatchesSet() {
  if (!g_matches || static_cast<size_t>(TheSet.Count()) != g_saved.size()) return false;
  for (int n = 0; n < TheSet.Count(); ++n) {
    if (!SameState(g_saved[static_cast<size_t>(n)], StateOf(TheSet.Pair(n)))) return false;
  }
  return true;
}

}  // namespace

namespace {

// True when the code page of set files holds every text that is saved. A
// set with a name that it cannot hold is saved as UTF-8 after a byte-order
// mark instead, which the loader reads as UTF-8.
bool CodePageHoldsAll() {
  if (SetFileCodePageHoldsAll()) return true;
  for (int n = 0; n < TheSet.Count(); ++n) {
    tslot1& pair = TheSet.Pair(n);
    for (const std::string* text : {&pair.source, &pair.destination, &pair.adestination}) {
      if (!SetFileCodePageHolds(*text)) return false;
    }
    if (!pair.dstfiles) continue;
    filerec& list = *pair.dstfiles;
    for (int i = 0, count = list.Count(); i < count; ++i) {
      if (!SetFileCodePageHolds(list.Key(i))) return false;
    }
  }
  return true;
}

}  // namespace

void NoteSetFileMatches(bool matches) {
  g_matches = matches;
  g_saved.clear();
  if (!matches) return;
  for (int n = 0; n < TheSet.Count(); ++n) g_saved.push_back(StateOf(TheSet.Pair(n)));
}

bool SaveSetAtEnd() {
  // Only a run that found nothing: any other run saves as it always has.
  if (NewCount == 0 && UpdatedCount == 0 && DeleteCount == 0 && FileMatchesSet()) {
    WriteLog("KVT file " + SetFileName + " unchanged", 3);
    return true;
  }
  return SaveSet();
}

bool SaveSet() {
  // The file must not record a copy whose data may still be lost: the copies
  // are flushed while the text is written, and the new file replaces the old
  // one only once the flush has succeeded.
  PendingFlushPtr pending = StartCopiesDurable();
  if (pending == nullptr && !FinishCopiesDurable(nullptr)) return false;
  WriteLog("Save KVT file " + SetFileName, 3);
  NoteSetFileMatches(false);
  NoteSetFileSave();  // its temporary file goes beside it
  int error = 0;
  std::unique_ptr<WritableFile> file = Sys().NewAtomicFile(SetFileName, &error);
  if (file == nullptr) {
    FinishCopiesDurable(std::move(pending));
    ReportSetFileError();
    return false;
  }
  std::string out;
  out.reserve(kChunk + 4096);
  // A set read as UTF-8 stays so; one read in the code page goes to UTF-8
  // with the mark only when the code page cannot hold one of its names.
  const SetFileEncoding form = TheSet.encoding == SetFileEncoding::kCodePage && !CodePageHoldsAll()
                                   ? SetFileEncoding::kUtf8WithMark
                                   : TheSet.encoding;
  const bool utf8 = form != SetFileEncoding::kCodePage;
  if (form == SetFileEncoding::kUtf8WithMark) out += "\xEF\xBB\xBF";
  auto text = [&out, utf8](std::string_view value) { AppendText(value, utf8, &out); };
  LineMaker lines(utf8);
  int result = 0;
  auto flush = [&] {
    if (result == 0 && !out.empty()) result = file->Append(out);
    out.clear();
  };
  for (int n = 0; n < TheSet.Count() && result == 0; ++n) {
    tslot1& pair = TheSet.Pair(n);
    out += "[List";
    out += std::to_string(n);
    out += "]\r\n*source=";
    text(pair.source);
    out += "\r\n*destination=";
    text(pair.destination);
    out += "\r\n*adestination=";
    text(pair.adestination);
    out += "\r\n";
    if (pair.single) out += "*single\r\n";
    if (!pair.dstfiles) continue;
    filerec& list = *pair.dstfiles;
    const int count = list.Count();  // puts the list in order
    for (int begin = 0; begin < count && result == 0; begin += kLinesPerPiece) {
      lines.Append(list, begin, std::min(count, begin + kLinesPerPiece), &out);
      if (out.size() >= kChunk) flush();
    }
  }
  flush();
  if (!FinishCopiesDurable(std::move(pending))) {
    file.reset();  // the flush failed and said so; the old file stays
    return false;
  }
  if (result == 0) result = file->Commit();
  if (result != 0) {
    file.reset();  // an uncommitted atomic file goes away; the old file stays
    ReportSetFileError();
    return false;
  }
  WriteLog("KVT file " + SetFileName + " saved", 3);
  return true;
}

}  // namespace kelmot
