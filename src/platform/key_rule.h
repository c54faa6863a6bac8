// When two keys of a file list name the same file: the rule of the file system
// the program is built for. The comparisons, the file lists and the scan all
// follow it.
//
// Lists are ordered by the case-folded keys whatever the rule; under the exact
// rule the keys' bytes break ties, so names that differ only in letter case
// stand side by side as two entries.
#ifndef KELMOT_PLATFORM_KEY_RULE_H_
#define KELMOT_PLATFORM_KEY_RULE_H_

namespace kelmot {

enum class KeyIdentity : unsigned char {
  kExactBytes,  // the same file only when the bytes are equal (Linux file systems)
  kFoldedCase,  // the same file when equal without regard to letter case (Windows)
};

// The rule in force. Its value is defined by the platform backend that CMake
// builds in; a test may switch it for its own duration (tests/support/
// key_rule_scope.h). It must not change while a file list holds keys.
extern KeyIdentity KeyRule;

}  // namespace kelmot

#endif  // KELMOT_PLATFORM_KEY_RULE_H_
