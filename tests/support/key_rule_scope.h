// Switches the key identity rule for the lifetime of a test's scope.
#ifndef KELMOT_TESTS_SUPPORT_KEY_RULE_SCOPE_H_
#define KELMOT_TESTS_SUPPORT_KEY_RULE_SCOPE_H_

#include "platform/key_rule.h"

namespace kelmot::test {

class KeyRuleScope {
 public:
  explicit KeyRuleScope(KeyIdentity rule) : saved_(KeyRule) { KeyRule = rule; }
  ~KeyRuleScope() { KeyRule = saved_; }
  KeyRuleScope(const KeyRuleScope&) = delete;
  KeyRuleScope& operator=(const KeyRuleScope&) = delete;

 private:
  KeyIdentity saved_;
};

}  // namespace kelmot::test

#endif  // KELMOT_TESTS_SUPPORT_KEY_RULE_SCOPE_H_
