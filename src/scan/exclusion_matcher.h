// Exclusion patterns: which entries of a tree a scan leaves out.
//
// Shell-style patterns, matched against the entries of a tree below its root:
//  - `*` matches any run of characters within one name, `?` one character,
//    `[...]` one character of a set (ranges `a-z`, `!` or `^` first negates);
//    `**` matches any run of characters across folders, and `**/` any number
//    of whole folders, none included ("a/**/b" matches "a/b" and "a/x/y/b");
//  - a pattern ending in a separator matches folders only;
//  - a pattern holding a separator anywhere else is anchored at the root and
//    matched against the entry's whole key (a leading separator just anchors
//    it); any other pattern is matched against the entry's name, at any depth;
//  - POSIX: a backslash takes the special meaning from the next character.
//    Windows: `\` and `/` both separate folders (no escape; `[*]` matches a
//    star);
//  - names match by the key rule (platform/key_rule.h): exact bytes, or
//    without regard to letter case. A `[` without its `]` is an ordinary
//    character, as in the shell.
//
// Cost: a name pattern without special characters is a hash lookup; `*` with
// a plain tail (`*.tmp`) is a comparison of the tail; other patterns are
// matched one after the other. Matching allocates nothing once a thread has
// matched a few entries. A compiled matcher is read-only: any number of
// threads may match at once.
#ifndef KELMOT_SCAN_EXCLUSION_MATCHER_H_
#define KELMOT_SCAN_EXCLUSION_MATCHER_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/key_rule.h"
#include "platform/path_rules.h"

namespace kelmot {

class ExclusionMatcher {
 public:
  // The rules in force when the matcher is made stay its rules.
  explicit ExclusionMatcher(PathStyle style = PathRule, KeyIdentity rule = KeyRule);

  // Adds a shell-style pattern as described above. Blank patterns, and a
  // separator alone, are ignored.
  void Add(std::string_view pattern);
  // Adds one entry below the root, by its key, taken literally: a folder
  // (`folder`: then everything below it is left out too) or a file.
  void AddPath(std::string_view key, bool folder);

  bool empty() const;

  // Whether the entry `name` of the folder whose key is `folder` (empty at the
  // root, no final separator) is left out; `is_folder` tells its kind.
  // `anchored_here` false skips the anchored patterns: pass AnchoredIn(folder),
  // worked out once for all the entries of a folder.
  bool Excludes(std::string_view folder, std::string_view name, bool is_folder,
                bool anchored_here = true) const;
  // Whether an anchored pattern or path may match an entry of `folder`.
  bool AnchoredIn(std::string_view folder) const;
  // Whether the file `key` is left out, by itself or because one of its
  // folders is (for the keys of a stored list, which no scan filtered).
  bool ExcludesFileOrFolder(std::string_view key) const;

 private:
  enum class Op : uint8_t { kText, kOne, kSet, kStar, kAnyRun, kAnyFolders };
  struct Token {
    Op op;
    bool negated = false;  // kSet
    std::string text;      // kText: the bytes; kSet: the set's text
  };
  struct Pattern {
    std::vector<Token> tokens;
    bool folders_only = false;
    std::string suffix;  // for "*<suffix>" patterns: matched directly
    bool simple_suffix = false;
    int stars = 0;  // tokens that match runs
  };
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using NameSet = std::unordered_set<std::string, Hash, std::equal_to<>>;

  // The form names are compared in: the bytes, or the case-folded form.
  std::string_view Form(std::string_view text, std::string* scratch) const;
  void AddCompiled(std::string_view text, bool anchored, bool folders_only, bool literal);
  bool MatchOne(const Pattern& p, std::string_view text) const;
  // Whether tokens[t..] match text[at..]; `failed` (or nullptr) remembers the
  // run tokens and starts that could not match.
  bool MatchFrom(const std::vector<Token>& tokens, size_t t, std::string_view text, size_t at,
                 std::vector<bool>* failed) const;
  bool MatchRun(const std::vector<Token>& tokens, size_t t, std::string_view text, size_t at,
                std::vector<bool>* failed) const;
  size_t UnitLength(std::string_view text, size_t at) const;
  bool InSet(const Token& set, std::string_view unit) const;

  PathStyle style_;
  KeyIdentity rule_;
  char separator_;
  NameSet names_, folder_names_;  // plain names: any entry, folders only
  NameSet keys_, folder_keys_;    // plain anchored keys
  NameSet key_folders_;           // the folders those keys lie in
  std::vector<Pattern> name_patterns_, key_patterns_;
};

}  // namespace kelmot

#endif  // KELMOT_SCAN_EXCLUSION_MATCHER_H_
