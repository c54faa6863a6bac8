// Reading the backup-set file into TheSet.
//
// The file is read in large blocks and split into lines in place; only a line
// that straddles two blocks is copied. A line ends at CR, CR LF or a lone LF,
// and a 0x1A byte ends the file.
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "backupset/backupset.h"
#include "backupset/key_word.h"
#include "backupset/safe_key.h"
#include "backupset/set_file.h"
#include "console/console.h"
#include "platform/platform.h"
#include "platform/text_codec.h"
#include "run/fatal_error.h"
#include "run/run_log.h"
#include "run/run_state.h"

namespace kelmot {

namespace {

constexpr size_t kReadBlock = 1 << 20;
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

// The state of one reading of the set file.
class SetReader {
 public:
  void Line(std::string_view raw) {
    // A byte order mark (an editor's, or the saver's for names that the
    // code page of set files cannot hold): the file is UTF-8 then.
    if (line_number_ == 0 && raw.substr(0, 3) == "\xEF\xBB\xBF") {
      raw.remove_prefix(3);
      utf8_ = true;
    }
    if (!utf8_ && SetFileLineToUtf8(raw, &converted_)) raw = converted_;
    std::string_view line = Trim(raw);
    ++line_number_;
    if (HasKeyWord(line, "[LIST")) {
      current_ = TheSet.Append(std::string(line), std::make_unique<tslot1>());
      pair_ = &TheSet.Pair(current_);
      slash_added_ = {};
      if (LogLevel >= 5) WriteLog("Curr=" + std::to_string(current_), 5);
      return;
    }
    if (pair_ == nullptr) {
      // Nothing to belong to before the first section header.
      LineError(line);
      if (!line.empty()) text_before_header_ = true;
      return;
    }
    if (HasKeyWord(line, "*SOURCE")) {
      KeyLine(line, 7, 0, &pair_->source, "source ");
    } else if (HasKeyWord(line, "*DESTINATION")) {
      KeyLine(line, 12, 1, &pair_->destination, "destination ");
    } else if (HasKeyWord(line, "*ADESTINATION")) {
      KeyLine(line, 13, 2, &pair_->adestination, "other destination ");
    } else if (HasKeyWord(line, "*SINGLE")) {
      pair_->single = 1;
      // The "*single" line follows the roots: only a separator that the
      // loader added above goes again, so "b/" or "/" as written stays.
      std::string* fields[] = {&pair_->source, &pair_->destination, &pair_->adestination};
      for (int i = 0; i < 3; ++i) {
        if (slash_added_[i]) fields[i]->pop_back();
        slash_added_[i] = false;
      }
      if (LogLevel >= 5) WriteLog("single file!", 5);
    } else {
      FileLine(line);
    }
  }

  // True when the file held text but no section: it is no set file.
  bool ForeignText() const { return text_before_header_ && current_ < 0; }

 private:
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
      slash_added_[index] = !pair_->single && field->back() != '/';
      if (slash_added_[index]) field->push_back('/');
    }
    if (LogLevel >= 5) WriteLog(what + *field, 5);
  }

  // name | time | size | attr
  void FileLine(std::string_view line) {
    if (!pair_->dstfiles) {
      pair_->dstfiles = std::make_unique<filerec>();
      pair_->listed = 1;
      if (LogLevel >= 5) WriteLog("Curr=" + std::to_string(current_) + " dest created", 5);
    }
    if (line.empty()) return;
    size_t p1 = line.find('|');
    if (p1 == std::string_view::npos) return;
    std::string_view name = Trim(line.substr(0, p1));
    // A name that leaves the pair's roots could make a copy or a deletion reach
    // files the pair does not own.
    if (!IsSafeKey(name)) {
      LineError(line);
      return;
    }
    const size_t npos = std::string_view::npos;
    size_t p2 = line.find('|', p1 + 1);
    size_t p3 = p2 == npos ? npos : line.find('|', p2 + 1);
    size_t p4 = p3 == npos ? npos : line.find('|', p3 + 1);
    auto field = [&](size_t from, size_t to) -> std::string_view {
      if (from == npos) return {};
      return Trim(line.substr(from + 1, to == npos ? npos : to - from - 1));
    };
    std::string_view time_text = field(p1, p2);
    std::string_view size_text = field(p2, p3);
    std::string_view attr_text = field(p3, p4);
    bool trace = LogLevel >= 5;
    if (trace) {
      WriteLog("read str " + std::to_string(line_number_) + " \"" + std::string(name) + "\"", 5);
    }
    fileinfo info;
    info.time = Number(time_text);
    if (trace) WriteLog(std::string(time_text) + "-" + std::to_string(info.time), 5);
    info.size = Number(size_text);
    if (trace) {
      WriteLog(std::string(size_text) + "-" + std::to_string(info.size), 5);
      size_t i = p4 == npos ? line.size() + 2 : p4 + 1;
      WriteLog("i=" + std::to_string(i) + " ls=" + std::to_string(line.size()), 5);
    }
    info.attr = static_cast<uint32_t>(Number(attr_text));
    if (trace) {
      WriteLog(std::string(attr_text) + "-" + std::to_string(static_cast<int32_t>(info.attr)), 5);
      WriteLog("Curr=" + std::to_string(current_), 5);
    }
    filerec& list = *pair_->dstfiles;
    list.Add(name, list.NewRecord(info));
  }

  std::array<bool, 3> slash_added_ = {};
  int line_number_ = 0;
  bool utf8_ = false;
  std::string converted_;
  bool text_before_header_ = false;
  int current_ = -1;
  tslot1* pair_ = nullptr;
};

// Splits the blocks of `file` into lines for `reader`. False on a read error.
bool ReadLines(SequentialFile& file, SetReader& reader) {
  std::unique_ptr<char[]> block(new char[kReadBlock]);
  std::string carry;     // the start of a line that runs on into the next block
  bool in_line = false;  // carry holds the start of an unfinished line
  bool skip_lf = false;  // the last block ended with CR: an LF next belongs to it
  bool ended = false;
  while (!ended) {
    int error = 0;
    long got = file.Read(block.get(), kReadBlock, &error);
    if (got < 0) return false;
    if (got == 0) break;
    const char* p = block.get();
    const char* end = p + got;
    if (skip_lf && *p == '\n') ++p;
    skip_lf = false;
    if (const void* eof = std::memchr(p, kEndOfFile, static_cast<size_t>(end - p))) {
      end = static_cast<const char*>(eof);
      ended = true;
    }
    while (p < end) {
      const char* q = p;
      while (q < end && *q != '\r' && *q != '\n') ++q;
      if (q == end) {
        carry.append(p, end);
        in_line = true;
        break;
      }
      if (in_line) {
        carry.append(p, q);
        reader.Line(carry);
        carry.clear();
        in_line = false;
      } else {
        reader.Line(std::string_view(p, static_cast<size_t>(q - p)));
      }
      if (*q == '\r') {
        if (q + 1 < end) {
          if (q[1] == '\n') ++q;
        } else {
          skip_lf = true;
        }
      }
      p = q + 1;
    }
  }
  if (in_line) reader.Line(carry);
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

void LoadSet() {
  WriteLog("open file", 5);
  WriteLog("read from " + SetFileName, 2);
  g_unreadable = false;
  TheSet.Clear();
  int error = 0;
  std::unique_ptr<SequentialFile> file = Sys().OpenRead(SetFileName, &error);
  SetReader reader;
  if (file == nullptr || !ReadLines(*file, reader)) {
    // A file that is there but cannot be read keeps its pairs: the run works on
    // an empty set and does not save over it.
    file.reset();
    TheSet.Clear();
    g_unreadable = Sys().PathExists(SetFileName);
    ReportSetFileError();
    return;
  }
  file.reset();
  // Text without a single section is something else than a set file (a name
  // mistyped on the command line): saving the empty set would replace it.
  g_unreadable = reader.ForeignText();
  if (g_unreadable) MarkRunFailed();
  WriteLog("open file end", 5);
}

}  // namespace kelmot
