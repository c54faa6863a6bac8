/*
 * Turns exclusion patterns into lookup sets and token lists, then tests the entries of a tree
 * against them. Patterns are cleaned up first and compiled in the form that names are compared in;
 * text without special characters goes into hash sets, the rest into pattern lists that are tried
 * one by one. A query asks the name rules first and joins folder and name into a key only if
 * anchored rules may apply. Adding changes the shared sets and lists, so it has to be finished
 * before several threads start matching.
 */
#include "scan/exclusion_matcher.h"

#include <string>
#include <string_view>

#include "backupset/folded_key.h"

namespace kelmot {

namespace {

constexpr unsigned char kFoldedByteMark = 0xF8;  // a folded form's stand-in byte

bool IsContinuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

// The value of one character unit for the ranges of a set: its code point, or
// above every code point for a byte that is not valid UTF-8.
uint32_t UnitValue(std::string_view unit) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(unit[i]); };
  switch (unit.size()) {
    case 2:
      if (b(0) == kFoldedByteMark) return 0x110000u + b(1);
      return (b(0) & 0x1Fu) << 6 | (b(1) & 0x3Fu);
    case 3:
      return (b(0) & 0x0Fu) << 12 | (b(1) & 0x3Fu) << 6 | (b(2) & 0x3Fu);
    case 4:
      return (b(0) & 0x07u) << 18 | (b(1) & 0x3Fu) << 12 | (b(2) & 0x3Fu) << 6 | (b(3) & 0x3Fu);
    default:
      return b(0) < 0x80 ? b(0) : 0x110000u + b(0);
  }
}

}  // namespace

ExclusionMatcher::ExclusionMatcher(PathStyle style, KeyIdentity rule)
    : style_(style), rule_(rule), separator_(Separator(style)) {}

bool ExclusionMatcher::empty() const {
  // key_folders_ is not asked: it gains an entry only together with keys_ or folder_keys_.
  return names_.empty() && folder_names_.empty() && keys_.empty() && folder_keys_.empty() &&
         name_patterns_.empty() && key_patterns_.empty();
}

// The result points into `text` or into `*scratch`, so it holds only until either one changes. Two
// forms needed at the same time need two scratch strings.
std::string_view ExclusionMatcher::Form(std::string_view text, std::string* scratch) const {
  if (rule_ == KeyIdentity::kExactBytes) return text;
  scratch->clear();
  AppendFoldedForm(text, scratch);
  return *scratch;
}

// Needs at < text.size(). The result is at least 1 and never reaches past the end, which lets the
// matching loops advance by it without a check of their own.
size_t ExclusionMatcher::UnitLength(std::string_view text, size_t at) const {
  const size_t left = text.size() - at;
  const auto b0 = static_cast<unsigned char>(text[at]);
  size_t length = 1;
  if (b0 == kFoldedByteMark && rule_ == KeyIdentity::kFoldedCase) {
    length = 2;
  } else if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
  }
  // A sequence cut short by the end of the text counts as single bytes, each a character of its
  // own.
  if (length > left) return 1;
  // The byte after the mark is not a UTF-8 continuation by rule, so the test below must not split
  // the pair.
  if (b0 == kFoldedByteMark) return length;
  for (size_t i = 1; i < length; ++i) {
    if (!IsContinuation(static_cast<unsigned char>(text[at + i]))) return 1;
  }
  return length;
}

void ExclusionMatcher::Add(std::string_view pattern) {
  std::string text(pattern);
  // Blanks around a pattern are never meant: "a; b" separates "a" and "b".
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
  size_t lead = text.find_first_not_of(" \t");
  text.erase(0, lead == std::string::npos ? text.size() : lead);
  // Has to come before the separator tests below, which look for `\` only under the Windows rules.
  if (style_ == PathStyle::kWindows) {
    for (char& c : text) {
      if (c == '/') c = '\\';
    }
  }
  // Final separators go before `anchored` is worked out, leading ones after it: "build/" stays a
  // name pattern for folders, while "/top" becomes "top" anchored at the root.
  bool folders_only = false;
  while (!text.empty() && text.back() == separator_) {
    folders_only = true;
    text.pop_back();
  }
  bool anchored = text.find(separator_) != std::string::npos;
  while (!text.empty() && text.front() == separator_) text.erase(0, 1);
  if (text.empty()) return;
  AddCompiled(text, anchored, folders_only, false);
}

// Unlike Add, this neither trims blanks nor turns `/` into `\`, so the key must already use the
// matcher's separator. It is anchored even without one: "home" means the entry at the root only.
void ExclusionMatcher::AddPath(std::string_view key, bool folder) {
  if (key.empty()) return;
  AddCompiled(key, true, folder, true);
}

void ExclusionMatcher::AddCompiled(std::string_view raw, bool anchored, bool folders_only,
                                   bool literal) {
  std::string scratch;
  // Put into the compared form before parsing, so that plain text, set members and range ends all
  // meet names in that same form.
  std::string text(Form(raw, &scratch));
  Pattern p;
  p.folders_only = folders_only;
  if (literal) {
    p.tokens.push_back({Op::kText, false, text});
  } else {
    const bool escapes = style_ == PathStyle::kPosix;
    // Neighbouring pieces are joined into one kText token. This lets an escaped pattern such as
    // "a\?" end up as the single text "a?" and take the hash lookup below.
    auto add_text = [&p](std::string_view bytes) {
      if (p.tokens.empty() || p.tokens.back().op != Op::kText)
        p.tokens.push_back({Op::kText, false, ""});
      p.tokens.back().text.append(bytes);
    };
    for (size_t i = 0; i < text.size();) {
      char c = text[i];
      // A backslash at the very end has nothing to escape and falls through to the ordinary
      // characters.
      if (c == '\\' && escapes && i + 1 < text.size()) {
        size_t n = UnitLength(text, i + 1);
        add_text(std::string_view(text).substr(i + 1, n));
        i += 1 + n;
      } else if (c == '*') {
        if (i + 1 < text.size() && text[i + 1] == '*') {
          bool whole = (i == 0 || text[i - 1] == separator_) && i + 2 < text.size() &&
                       text[i + 2] == separator_;
          if (whole) {
            p.tokens.push_back({Op::kAnyFolders, false, ""});
            i += 3;
          } else {
            p.tokens.push_back({Op::kAnyRun, false, ""});
            i += 2;
          }
          while (i < text.size() && text[i] == '*') ++i;
        } else {
          p.tokens.push_back({Op::kStar, false, ""});
          ++i;
        }
      } else if (c == '?') {
        p.tokens.push_back({Op::kOne, false, ""});
        ++i;
      } else if (c == '[') {
        // "[]" and "[!]" take the ']' as a member; without a closing ']' the
        // '[' is an ordinary character.
        size_t start = i + 1;
        bool negated = start < text.size() && (text[start] == '!' || text[start] == '^');
        if (negated) ++start;
        // For "[]]" the search starts behind the first `]`, finds the second one and leaves "]" as
        // the set's text.
        size_t close =
            text.find(']', start < text.size() && text[start] == ']' ? start + 1 : start);
        if (close == std::string::npos) {
          add_text("[");
          ++i;
        } else {
          p.tokens.push_back({Op::kSet, negated, text.substr(start, close - start)});
          i = close + 1;
        }
      } else {
        size_t n = UnitLength(text, i);
        add_text(std::string_view(text).substr(i, n));
        i += n;
      }
    }
  }
  for (const Token& token : p.tokens) {
    if (token.op == Op::kStar || token.op == Op::kAnyRun || token.op == Op::kAnyFolders) ++p.stars;
  }
  // A lone text needs no matching. The four sets keep apart what it is compared with (name or key)
  // and whether files count too.
  if (p.tokens.size() == 1 && p.tokens[0].op == Op::kText) {
    NameSet& set =
        anchored ? (folders_only ? folder_keys_ : keys_) : (folders_only ? folder_names_ : names_);
    std::string& key = p.tokens[0].text;
    if (anchored) {
      size_t cut = key.rfind(separator_);
      // Must run before the key is moved away below. "build/out" records "build", and a key at the
      // root records the empty string, which is how AnchoredIn is asked about the root.
      key_folders_.insert(cut == std::string::npos ? std::string() : key.substr(0, cut));
    }
    set.insert(std::move(key));
    return;
  }
  if (p.tokens.size() == 2 && p.tokens[0].op == Op::kStar && p.tokens[1].op == Op::kText &&
      p.tokens[1].text.find(separator_) == std::string::npos) {
    p.simple_suffix = true;
    p.suffix = p.tokens[1].text;
  }
  (anchored ? key_patterns_ : name_patterns_).push_back(std::move(p));
}

bool ExclusionMatcher::InSet(const Token& set, std::string_view unit) const {
  const std::string& s = set.text;
  const uint32_t value = UnitValue(unit);
  bool found = false;
  // Members are read a character at a time. A `-` makes a range only with something on both sides:
  // in "a-" both characters stand for themselves. A range whose ends are reversed, such as "c-a",
  // matches nothing.
  for (size_t i = 0; i < s.size() && !found;) {
    size_t n = UnitLength(s, i);
    std::string_view first = std::string_view(s).substr(i, n);
    i += n;
    if (i + 1 < s.size() && s[i] == '-') {
      size_t m = UnitLength(s, i + 1);
      uint32_t high = UnitValue(std::string_view(s).substr(i + 1, m));
      found = UnitValue(first) <= value && value <= high;
      i += 1 + m;
    } else {
      found = first == unit;
    }
  }
  // For "[!a-c]", `b` is found and therefore refused, while `d` is not found and therefore
  // accepted.
  return found != set.negated;
}

// Fixed tokens are consumed in the loop. The first run token hands over to MatchRun, which calls
// back here for the tokens after it, so the recursion goes only as deep as there are run tokens.
bool ExclusionMatcher::MatchFrom(const std::vector<Token>& tokens, size_t t, std::string_view text,
                                 size_t at, std::vector<bool>* failed) const {
  const size_t n = text.size();
  for (; t < tokens.size(); ++t) {
    const Token& token = tokens[t];
    switch (token.op) {
      case Op::kText:
        // substr clips at the end of the text, so a remainder that is too short compares unequal.
        // It needs at <= n, which every step here keeps.
        if (text.substr(at, token.text.size()) != token.text) return false;
        at += token.text.size();
        break;
      case Op::kOne:
      case Op::kSet: {
        // Checked before the set is asked, so even a negated set such as "[!a]" cannot match a
        // separator.
        if (at >= n || text[at] == separator_) return false;
        size_t length = UnitLength(text, at);
        if (token.op == Op::kSet && !InSet(token, text.substr(at, length))) return false;
        at += length;
        break;
      }
      case Op::kStar:
      case Op::kAnyRun:
      case Op::kAnyFolders: {
        // Several stars could try every split of a long name again and again:
        // a start that failed once for a star fails every time.
        size_t slot = t * (n + 1) + at;
        if (failed != nullptr && (*failed)[slot]) return false;
        bool matched = MatchRun(tokens, t, text, at, failed);
        if (!matched && failed != nullptr) (*failed)[slot] = true;
        return matched;
      }
    }
  }
  // The text has to be used up as well: "?.o" does not match "x.ob".
  return at == n;
}

bool ExclusionMatcher::MatchRun(const std::vector<Token>& tokens, size_t t, std::string_view text,
                                size_t at, std::vector<bool>* failed) const {
  const size_t n = text.size();
  switch (tokens[t].op) {
    case Op::kStar:
      // Any run within the current name: try each end, shortest first.
      for (size_t k = at;; k += UnitLength(text, k)) {
        if (MatchFrom(tokens, t + 1, text, k, failed)) return true;
        if (k >= n || text[k] == separator_) return false;
      }
    case Op::kAnyRun:
      for (size_t k = at;; k += UnitLength(text, k)) {
        if (MatchFrom(tokens, t + 1, text, k, failed)) return true;
        if (k >= n) return false;
      }
    default:  // kAnyFolders: none, or whole folders (each end just past a separator)
      if (MatchFrom(tokens, t + 1, text, at, failed)) return true;
      for (size_t k = at; k < n; ++k) {
        if (text[k] == separator_ && MatchFrom(tokens, t + 1, text, k + 1, failed)) return true;
      }
      return false;
  }
}

bool ExclusionMatcher::MatchOne(const Pattern& p, std::string_view text) const {
  if (p.simple_suffix) {
    return text.size() >= p.suffix.size() && text.ends_with(p.suffix) &&
           text.substr(0, text.size() - p.suffix.size()).find(separator_) == std::string::npos;
  }
  // With a single run token each start is tried only once, so there is nothing to remember.
  if (p.stars < 2) return MatchFrom(p.tokens, 0, text, 0, nullptr);
  thread_local std::vector<bool> failed;
  // Cleared for each match because the slots depend on this pattern and this text. Seven stars and
  // seven texts against 200 bytes take 14 * 201 = 2814 bits.
  failed.assign(p.tokens.size() * (text.size() + 1), false);
  return MatchFrom(p.tokens, 0, text, 0, &failed);
}

bool ExclusionMatcher::AnchoredIn(std::string_view folder) const {
  // A pattern with special characters may reach into any folder, so one of them is enough to have
  // the anchored rules asked everywhere.
  if (!key_patterns_.empty()) return true;
  if (key_folders_.empty()) return false;
  std::string scratch;
  return key_folders_.find(Form(folder, &scratch)) != key_folders_.end();
}

bool ExclusionMatcher::Excludes(std::string_view folder, std::string_view name, bool is_folder,
                                bool anchored_here) const {
  // Scratch space per thread: the scan's workers match at once.
  thread_local std::string name_scratch;
  thread_local std::string key_scratch;
  // Separate from key_scratch, because the joined key is still being read while its folded form is
  // written here.
  thread_local std::string key_form_scratch;
  if (!names_.empty() || !folder_names_.empty() || !name_patterns_.empty()) {
    std::string_view form = Form(name, &name_scratch);
    if (!names_.empty() && names_.find(form) != names_.end()) return true;
    if (is_folder && !folder_names_.empty() && folder_names_.find(form) != folder_names_.end())
      return true;
    for (const Pattern& p : name_patterns_) {
      if ((is_folder || !p.folders_only) && MatchOne(p, form)) return true;
    }
  }
  if (!anchored_here || (keys_.empty() && folder_keys_.empty() && key_patterns_.empty()))
    return false;
  std::string_view key = name;
  if (!folder.empty()) {
    // Joined from the bytes as given and folded afterwards as a whole, the same way the stored
    // keys were.
    key_scratch.assign(folder);
    key_scratch.push_back(separator_);
    key_scratch.append(name);
    key = key_scratch;
  }
  std::string_view form = Form(key, &key_form_scratch);
  if (!keys_.empty() && keys_.find(form) != keys_.end()) return true;
  if (is_folder && !folder_keys_.empty() && folder_keys_.find(form) != folder_keys_.end())
    return true;
  for (const Pattern& p : key_patterns_) {
    if ((is_folder || !p.folders_only) && MatchOne(p, form)) return true;
  }
  return false;
}

// Goes down from the root: for "a/node_modules/x/y.js" it asks about the folders "a", then
// "node_modules" in "a", and stops at the first one left out. Only the last name is asked about as
// a file.
bool ExclusionMatcher::ExcludesFileOrFolder(std::string_view key) const {
  if (empty()) return false;
  size_t start = 0;
  for (;;) {
    size_t end = key.find(separator_, start);
    // Leaves out the separator just before `start`; at the root there is none, and start - 1 would
    // wrap around.
    std::string_view folder = start == 0 ? std::string_view() : key.substr(0, start - 1);
    if (end == std::string_view::npos) return Excludes(folder, key.substr(start), false);
    if (Excludes(folder, key.substr(start, end - start), true)) return true;
    start = end + 1;
  }
}

}  // namespace kelmot
