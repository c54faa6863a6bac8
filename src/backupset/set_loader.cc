// Reading the backup-set file into TheSet.
//
// The file is read in blocks and split into lines in place; only a line that
// straddles two blocks is copied. The first block is small and each next one
// twice as large, up to 1 MiB, so that a small file costs a small buffer. A
// line ends at CR, CR LF or a lone LF, and a 0x1A byte ends the file.
//
// While reading, the loader also checks whether the file is exactly what the
// saver would write for the set it yields (the saver's line ends, key lines
// and number forms, every section's keys in order with no name twice); the
// end-of-run save can then leave such a file alone.
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "backupset/backupset.h"
#include "backupset/escaped_key.h"
#include "backupset/key_word.h"
#include "backupset/list_feed.h"
#include "backupset/set_file.h"
#include "backupset/set_file_encoding.h"
#include "backupset/set_file_text.h"
#include "console/console.h"
#include "platform/path_rules.h"
#include "platform/platform.h"
#include "run/fatal_error.h"
#include "run/run_log.h"
#include "run/run_state.h"

namespace kelmot {

namespace {

constexpr size_t kFirstBlock = 16 << 10;
constexpr size_t kReadBlock = 256 << 10;
constexpr char kEndOfFile = 0x1A;

bool g_unreadable = false;

std::string_view Trim(std::string_view s) {
  size_t begin = 0;
  size_t end = s.size();
  while (begin < end && static_cast<unsigned char>(s[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(s[end - 1]) <= 0x20) --end;
  return s.substr(begin, end - begin);
}

// A 32-bit signed integer: optional sign, then decimal digits, or "$" and
// hexadecimal digits. Hexadecimal values up to $FFFFFFFF stand for the bit
// pattern, so every value the saver writes reads back.
bool ParseInt32(std::string_view text, int32_t* value) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  bool hex = false;
  if (i < text.size() && text[i] == '$') {
    hex = true;
    ++i;
  }
  if (i == text.size()) return false;
  const uint64_t limit = negative ? 0x80000000u : (hex ? 0xFFFFFFFFu : 0x7FFFFFFFu);
  uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return false;
    }
    magnitude = magnitude * (hex ? 16 : 10) + digit;
    if (magnitude > limit) return false;
  }
  uint32_t bits = static_cast<uint32_t>(magnitude);
  if (negative) bits = 0u - bits;
  *value = static_cast<int32_t>(bits);
  return true;
}

// A signed 64-bit decimal number (an optional sign, then digits).
bool ParseInt64(std::string_view text, int64_t* value) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  auto result = std::from_chars(text.data(), text.data() + text.size(), *value);
  return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

// Permission bits: octal digits, at most 07777.
bool ParseMode(std::string_view text, uint32_t* mode) {
  if (text.empty()) return false;
  auto result = std::from_chars(text.data(), text.data() + text.size(), *mode, 8);
  return result.ec == std::errc() && result.ptr == text.data() + text.size() && *mode <= 07777;
}

// The numbers of a file line in the saver's form.
struct SavedFields {
  int32_t time = 0;  // the DOS word
  int32_t size = 0;  // its low 32 bits
  uint32_t attr = 0;
  int64_t time_ns = 0;
  int64_t full_size = 0;
  bool has_mode = false;
  uint32_t mode = 0;
};

// Reads the fields of `line` from `at` (just after the name) when they are
// exactly as the saver writes them: " | " before each, five or six of them,
// plain decimal numbers (the sixth, permission bits, in octal) that fit their
// fields. False for anything else, which the general reading then takes.
bool ReadSavedFields(std::string_view line, size_t at, SavedFields* fields) {
  int64_t values[6];
  size_t count = 0;
  while (at < line.size()) {
    if (count == 6 || line.compare(at, 3, " | ") != 0) return false;
    at += 3;
    const size_t start = at;
    const bool negative = count < 5 && at < line.size() && line[at] == '-';
    if (negative) ++at;
    uint64_t value = 0;
    const size_t first_digit = at;
    while (at < line.size() && line[at] >= '0' && line[at] <= '9') {
      value = value * (count == 5 ? 8 : 10) + static_cast<unsigned>(line[at] - '0');
      ++at;
    }
    // Nineteen digits fit the unsigned word; the field's range is checked.
    if (at == first_digit || at - first_digit > 19 || value > uint64_t{INT64_MAX}) return false;
    const std::string_view text = line.substr(start, at - start);
    if (!(count == 5 ? IsSavedMode(text) && value <= 07777 : IsSavedNumber(text))) return false;
    values[count++] = negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
  }
  if (count < 5) return false;
  for (size_t k = 0; k < 3; ++k) {
    if (values[k] < INT32_MIN || values[k] > INT32_MAX) return false;
  }
  fields->time = static_cast<int32_t>(values[0]);
  fields->size = static_cast<int32_t>(values[1]);
  fields->attr = static_cast<uint32_t>(static_cast<int32_t>(values[2]));
  fields->time_ns = values[3];
  fields->full_size = values[4];
  fields->has_mode = count == 6;
  fields->mode = count == 6 ? static_cast<uint32_t>(values[5]) : 0;
  return true;
}

// The state of one reading of the set file.
class SetReader {
 public:
  explicit SetReader(const FirstListBegins& first_list) : first_list_(first_list) {}

  // One line, without its line end; `crlf`: it ended with CR LF.
  void Line(std::string_view raw, bool crlf) {
    if (!crlf) saved_form_ = false;
    // A byte order mark (an editor's, or the saver's for names that the
    // code page of set files cannot hold) or UTF-8 text makes the file UTF-8.
    raw = decoder_.Line(raw);
    if (line_number_ == 0 && decoder_.encoding() == SetFileEncoding::kUtf8WithMark) {
      saved_form_ = false;
    }
    std::string_view line = Trim(raw);
    if (line.size() != raw.size()) saved_form_ = false;
    ++line_number_;
    if (HasKeyWord(line, "[LIST")) {
      EndSection();
      section_lines_ = 0;
      current_ = TheSet.Append(std::string(line), std::make_unique<tslot1>());
      pair_ = &TheSet.Pair(current_);
      slash_added_ = {};
      if (saved_form_) saved_form_ = line == "[List" + std::to_string(current_) + "]";
      expect_ = kSourceLine;
      if (LogLevel >= 5) WriteLog("Curr=" + std::to_string(current_), 5);
      return;
    }
    if (pair_ == nullptr) {
      // Nothing to belong to before the first section header.
      saved_form_ = false;
      LineError(line);
      if (!line.empty()) text_before_header_ = true;
      return;
    }
    if (HasKeyWord(line, "*SOURCE")) {
      SavedKeyLine(line, kSourceLine, "*source=");
      KeyLine(line, 7, 0, &pair_->source, "source ");
    } else if (HasKeyWord(line, "*DESTINATION")) {
      SavedKeyLine(line, kDestinationLine, "*destination=");
      KeyLine(line, 12, 1, &pair_->destination, "destination ");
    } else if (HasKeyWord(line, "*ADESTINATION")) {
      SavedKeyLine(line, kOtherDestinationLine, "*adestination=");
      KeyLine(line, 13, 2, &pair_->adestination, "other destination ");
    } else if (HasKeyWord(line, "*SINGLE")) {
      if (expect_ != kSingleOrFileLine || line != "*single") saved_form_ = false;
      expect_ = kFileLine;
      pair_->single = 1;
      // The "*single" line follows the roots: only a separator that the
      // loader added above goes again, so "b/" or "/" as written stays.
      std::string* fields[] = {&pair_->source, &pair_->destination, &pair_->adestination};
      for (int i = 0; i < 3; ++i) {
        if (slash_added_[i]) fields[i]->pop_back();
        slash_added_[i] = false;
      }
      if (LogLevel >= 5) WriteLog("single file!", 5);
    } else if (line.starts_with('*') && line.find('|') == std::string_view::npos) {
      // A misspelt key ("*destinaton=") read as a file line would make the
      // pair listed with an empty list, and the save would drop it: stop
      // before anything is compared or written. A file line of a name that
      // begins with '*' has its '|' fields.
      std::string message = "Error in " + SetFileName + " line " + std::to_string(line_number_) +
                            " \"" + std::string(line) +
                            "\": not a key; the run stops and the file is left as it is";
      WriteLog(message, 1);
      throw ExitRun{1, message};
    } else {
      FileLine(line);
    }
  }

  // True when the file held text but no section: it is no set file.
  bool ForeignText() const { return text_before_header_ && current_ < 0; }

  // The file ends here. True when it is exactly what SaveSet() would write
  // for the set read.
  bool InSavedForm() {
    EndSection();
    // A UTF-8 file with a line in the code page is saved all in UTF-8.
    return saved_form_ && !decoder_.mixed();
  }
  SetFileEncoding encoding() const { return decoder_.encoding(); }
  void NotInSavedForm() { saved_form_ = false; }
  // Every line read is in its list.
  void Finish() { feed_.Drain(); }

 private:
  // The lines of a section as the saver writes them, in its order.
  enum Expect {
    kSourceLine,
    kDestinationLine,
    kOtherDestinationLine,
    kSingleOrFileLine,
    kFileLine
  };

  // A key line: in the saver's form only at its place, written as `prefix`
  // (the lower-case key word and "=") and the value, which must come out of
  // the section unchanged (see EndSection).
  void SavedKeyLine(std::string_view line, Expect place, std::string_view prefix) {
    if (!saved_form_) return;
    if (expect_ != place || line.substr(0, prefix.size()) != prefix) {
      saved_form_ = false;
      return;
    }
    written_[place].assign(line.substr(prefix.size()));
    expect_ = static_cast<Expect>(place + 1);
  }

  // The saver writes the three roots as they stand and a list only when it
  // holds entries, each key once, in order.
  void EndSection() {
    if (section_lines_ > kFeedAfter) feed_.Drain();
    if (!saved_form_ || pair_ == nullptr) return;
    saved_form_ =
        expect_ >= kSingleOrFileLine && pair_->source == written_[0] &&
        pair_->destination == written_[1] && pair_->adestination == written_[2] &&
        (!pair_->dstfiles || (pair_->dstfiles->Count() > 0 && pair_->dstfiles->FilledInOrder()));
  }

  // A number of a file line. One that cannot be read stops the run, the set
  // file left as it was.
  int32_t Number(std::string_view text) {
    int32_t value = 0;
    if (!ParseInt32(text, &value)) {
      std::string message = "'" + std::string(text) + "' is not a valid integer value in " +
                            SetFileName + " line " + std::to_string(line_number_);
      WriteLog(message, 1);
      throw ExitRun{1, message};
    }
    return value;
  }

  void LineError(std::string_view line) {
    std::string message = "Error in " + SetFileName + " line " + std::to_string(line_number_) +
                          " \"" + std::string(line) + "\"";
    if (ShowErrors) ConsoleWriteLine(ToOem(message));
    WriteLog(message, 1);
  }

  // The key word, blanks, "=", blanks, the value. A missing "=" is reported and
  // the character in its place skipped; an empty value leaves the field as it
  // was. One character is a path of its own ("/", "b"). Outside a single-file
  // pair a root gets a final separator; `index` (source 0, destination 1,
  // other destination 2) notes that it was added.
  void KeyLine(std::string_view line, size_t word_length, int index, std::string* field,
               const char* what) {
    size_t p = word_length;
    while (p < line.size() && line[p] == ' ') ++p;
    if (p >= line.size() || line[p] != '=') LineError(line);
    ++p;
    while (p < line.size() && line[p] == ' ') ++p;
    if (p < line.size()) {
      field->assign(line.substr(p));
      slash_added_[index] = !pair_->single && !EndsWithSeparator(*field);
      if (slash_added_[index]) field->push_back(Separator());
    }
    if (LogLevel >= 5) WriteLog(what + *field, 5);
  }

  // name | time | size | attr [| exact time | full size [| mode]]
  void FileLine(std::string_view line) {
    if (expect_ < kSingleOrFileLine) saved_form_ = false;
    expect_ = kFileLine;
    if (!pair_->dstfiles) {
      pair_->dstfiles = std::make_unique<filerec>();
      pair_->listed = 1;
      if (LogLevel >= 5) WriteLog("Curr=" + std::to_string(current_) + " dest created", 5);
      if (current_ == 0 && first_list_) first_list_(*pair_);
    }
    size_t p1 = line.find('|');
    if (line.empty() || p1 == std::string_view::npos) {
      saved_form_ = false;
      return;
    }
    std::string_view written = Trim(line.substr(0, p1));
    std::string_view name = written;
    const bool escaped = written.front() == '/';
    if (escaped) {
      if (!UnescapeKey(written, &unescaped_)) {
        saved_form_ = false;
        LineError(line);
        return;
      }
      name = unescaped_;
      // The saver escapes only what cannot be written as it is: anything else
      // after a "/" is an absolute name, as a reader without escaped lines
      // takes it.
      if (PlainKey(name)) {
        saved_form_ = false;
        LineError(line);
        return;
      }
    }
    // A name that leaves the pair's roots could make a copy or a deletion reach
    // files the pair does not own.
    if (!IsSafeKey(name)) {
      saved_form_ = false;
      LineError(line);
      return;
    }
    // Most lines of most files are as the saver writes them: such a line is
    // read in one pass, and anything else the general way below.
    SavedFields saved;
    if (saved_form_ && LogLevel < 5 && written.data() == line.data() &&
        ReadSavedFields(line, written.size(), &saved) && saved.full_size >= 0 &&
        fileinfo::KeepsAttr(saved.attr, saved.has_mode) &&
        static_cast<int32_t>(static_cast<uint32_t>(saved.full_size)) == saved.size &&
        dos_times_.Of(saved.time_ns) == saved.time && KeyAsSaved(name, written, escaped)) {
      AddToList(name, fileinfo::Exact(saved.time_ns, saved.full_size, saved.attr, saved.has_mode,
                                      saved.mode));
      return;
    }
    const size_t npos = std::string_view::npos;
    // The field separators after the name's, found in one pass: the fields
    // are short, and a search call for each cost more than its bytes.
    std::array<size_t, 7> bars;
    bars.fill(npos);
    bars[0] = p1;
    for (size_t i = p1 + 1, k = 1; i < line.size() && k < bars.size(); ++i) {
      if (line[i] == '|') bars[k++] = i;
    }
    auto field = [&](size_t k) -> std::string_view {
      size_t from = bars[k - 1];
      size_t to = bars[k];
      if (from == npos) return {};
      return Trim(line.substr(from + 1, to == npos ? npos : to - from - 1));
    };
    std::string_view time_text = field(1);
    std::string_view size_text = field(2);
    std::string_view attr_text = field(3);
    bool trace = LogLevel >= 5;
    if (trace) {
      WriteLog("read str " + std::to_string(line_number_) + " \"" + std::string(name) + "\"", 5);
    }
    int32_t time = Number(time_text);
    if (trace) WriteLog(std::string(time_text) + "-" + std::to_string(time), 5);
    int32_t size = Number(size_text);
    if (trace) {
      WriteLog(std::string(size_text) + "-" + std::to_string(size), 5);
      size_t i = bars[3] == npos ? line.size() + 2 : bars[3] + 1;
      WriteLog("i=" + std::to_string(i) + " ls=" + std::to_string(line.size()), 5);
    }
    uint32_t attr = static_cast<uint32_t>(Number(attr_text));
    if (trace) {
      WriteLog(std::string(attr_text) + "-" + std::to_string(static_cast<int32_t>(attr)), 5);
      WriteLog("Curr=" + std::to_string(current_), 5);
    }
    fileinfo info(time, size, attr);
    // The exact fields, which a file of an older version lacks: such a record
    // stays classic until a comparison finds its file unchanged.
    std::array<std::string_view, 6> fields = {time_text, size_text, attr_text};
    size_t field_count = 3;
    bool exact_form = false;
    if (bars[3] != npos) {
      const bool has_mode = bars[5] != npos;
      fields[3] = field(4);
      fields[4] = field(5);
      fields[5] = field(6);
      field_count = has_mode ? 6 : 5;
      int64_t t = 0;
      int64_t n = 0;
      uint32_t bits = 0;
      // Fields that cannot be read are ignored, as a reader of the classic
      // fields alone ignores them: the record stays classic.
      if (ParseInt64(fields[3], &t) && ParseInt64(fields[4], &n) && n >= 0 &&
          (!has_mode || ParseMode(fields[5], &bits)) && fileinfo::KeepsAttr(attr, has_mode)) {
        info = fileinfo::Exact(t, n, attr, has_mode, bits);
        // The classic fields as the saver works them out of the exact ones
        // (the DOS word only while the file may still be in saved form).
        exact_form = saved_form_ && bars[6] == npos &&
                     static_cast<int32_t>(static_cast<uint32_t>(n)) == size &&
                     dos_times_.Of(t) == time;
      }
    }
    // The saver writes exact records only in the exact form, and a classic
    // record left as read would be upgraded by the run without a trace in the
    // list: a file with classic lines is saved again.
    if (saved_form_) {
      saved_form_ = exact_form && SavedFileLine(line, written, fields, field_count) &&
                    KeyAsSaved(name, written, escaped);
    }
    AddToList(name, info);
  }

  // The current pair's list gets (name, info); the lines of a long list go
  // into it on a thread of their own.
  void AddToList(std::string_view name, const fileinfo& info) {
    filerec& list = *pair_->dstfiles;
    if (++section_lines_ > kFeedAfter) {
      feed_.Add(&list, name, info);
    } else {
      list.Add(name, list.NewRecord(info));
    }
  }

  // Whether `name` was `written` as the saver writes it: escaped exactly as
  // the saver escapes it, or plain where it needs no escaping.
  bool KeyAsSaved(std::string_view name, std::string_view written, bool escaped) {
    if (!escaped) return PlainKey(name);
    resaved_.clear();
    AppendEscapedKey(name, &resaved_);
    return resaved_ == written;
  }

  // The line exactly as the saver writes it: one blank on either side of each
  // "|", the numbers in their plain decimal form, the permission bits (a
  // sixth field) in octal.
  static bool SavedFileLine(std::string_view line, std::string_view name,
                            const std::array<std::string_view, 6>& fields, size_t count) {
    if (name.data() != line.data()) return false;
    size_t at = name.size();
    for (size_t k = 0; k < count; ++k) {
      std::string_view number = fields[k];
      if (line.substr(at, 3) != " | " || number.data() != line.data() + at + 3) return false;
      if (!(k == 5 ? IsSavedMode(number) : IsSavedNumber(number))) return false;
      at += 3 + number.size();
    }
    return at == line.size();
  }

  // File lines of a section added on the reading thread: sections of many
  // small pairs never wait for the feed.
  static constexpr int kFeedAfter = 4096;

  bool saved_form_ = true;
  Expect expect_ = kSourceLine;
  std::array<std::string, 3> written_;  // the values of the section's key lines
  std::array<bool, 3> slash_added_ = {};
  int line_number_ = 0;
  int section_lines_ = 0;  // file lines of the current section
  SetFileDecoder decoder_;
  std::string unescaped_;  // the key of an escaped line
  DosTimeCache dos_times_;
  std::string resaved_;
  bool text_before_header_ = false;
  int current_ = -1;
  tslot1* pair_ = nullptr;
  const FirstListBegins& first_list_;
  ListFeed feed_;  // last: stopped before anything it fills from is gone
};

// The first CR or LF in [p, end), or end. Eight bytes a step: every byte of
// the file passes here. A word "has a zero byte" exactly when the classic test
// says so; the byte loop then finds which one.
const char* LineEnd(const char* p, const char* end) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  auto has_zero = [](uint64_t v) { return ((v - kOnes) & ~v & kHigh) != 0; };
  while (end - p >= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    if (has_zero(word ^ (kOnes * '\r')) || has_zero(word ^ (kOnes * '\n'))) break;
    p += 8;
  }
  while (p < end && *p != '\r' && *p != '\n') ++p;
  return p;
}

// Splits the blocks of `file` into lines for `reader`. False on a read error.
bool ReadLines(SequentialFile& file, SetReader& reader) {
  size_t block_size = kFirstBlock;
  std::unique_ptr<char[]> block(new char[block_size]);
  std::string carry;     // the start of a line that runs on into the next block
  bool in_line = false;  // carry holds the start of an unfinished line
  bool skip_lf = false;  // the last block ended with CR: an LF next belongs to it
  bool ended = false;
  bool grow = false;  // the last block was filled: the next one may be larger
  while (!ended) {
    if (grow && block_size < kReadBlock) {
      block_size *= 2;
      block.reset(new char[block_size]);
    }
    int error = 0;
    long got = file.Read(block.get(), block_size, &error);
    if (got < 0) return false;
    if (got == 0) break;
    grow = static_cast<size_t>(got) == block_size;
    const char* p = block.get();
    const char* end = p + got;
    if (skip_lf) {
      // The CR that ended the last block, and whether an LF follows it.
      bool crlf = *p == '\n';
      if (crlf) ++p;
      reader.Line(carry, crlf);
      carry.clear();
    }
    skip_lf = false;
    if (const void* eof = std::memchr(p, kEndOfFile, static_cast<size_t>(end - p))) {
      end = static_cast<const char*>(eof);
      ended = true;
      reader.NotInSavedForm();
    }
    while (p < end) {
      const char* q = LineEnd(p, end);
      if (q == end) {
        carry.append(p, end);
        in_line = true;
        break;
      }
      if (*q == '\r' && q + 1 == end) {
        // Whether this line ended with CR LF shows in the next block.
        carry.append(p, q);
        in_line = false;
        skip_lf = true;
        p = end;
        break;
      }
      bool crlf = *q == '\r' && q[1] == '\n';
      if (in_line) {
        carry.append(p, q);
        reader.Line(carry, crlf);
        carry.clear();
        in_line = false;
      } else {
        reader.Line(std::string_view(p, static_cast<size_t>(q - p)), crlf);
      }
      p = q + (crlf ? 2 : 1);
    }
  }
  if (skip_lf || in_line) reader.Line(carry, false);
  return true;
}

}  // namespace

bool SetFileUnreadable() {
  return g_unreadable;
}

void ReportSetFileError() {
  MarkRunFailed();
  std::string message = "error open .kvt file " + SetFileName;
  WriteLog(message, 1);
  if (ShowErrors) ConsoleWriteLine(ToOem(message));
}

void LoadSet(const FirstListBegins& first_list) {
  WriteLog("open file", 5);
  WriteLog("read from " + SetFileName, 2);
  g_unreadable = false;
  NoteSetFileMatches(false);
  TheSet.Clear();
  int error = 0;
  std::unique_ptr<SequentialFile> file = Sys().OpenRead(SetFileName, &error);
  SetReader reader(first_list);
  const bool read = file != nullptr && ReadLines(*file, reader);
  reader.Finish();
  if (!read) {
    // A file that is there but cannot be read keeps its pairs: the run works on
    // an empty set and does not save over it.
    file.reset();
    TheSet.Clear();
    g_unreadable = Sys().PathExists(SetFileName);
    ReportSetFileError();
    return;
  }
  file.reset();
  TheSet.encoding = reader.encoding();
  // Text without a single section is something else than a set file (a name
  // mistyped on the command line): saving the empty set would replace it.
  g_unreadable = reader.ForeignText();
  if (g_unreadable) MarkRunFailed();
  if (!g_unreadable && reader.InSavedForm()) NoteSetFileMatches(true);
  WriteLog("open file end", 5);
}

}  // namespace kelmot
