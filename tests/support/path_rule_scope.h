// Switches the path rules for the lifetime of a test's scope: shared code then
// spells and checks paths as the other platform does.
#ifndef KELMOT_TESTS_SUPPORT_PATH_RULE_SCOPE_H_
#define KELMOT_TESTS_SUPPORT_PATH_RULE_SCOPE_H_

#include "platform/path_rules.h"

namespace kelmot::test {

class PathRuleScope {
 public:
  explicit PathRuleScope(PathStyle rule) : saved_(PathRule) { PathRule = rule; }
  ~PathRuleScope() { PathRule = saved_; }
  PathRuleScope(const PathRuleScope&) = delete;
  PathRuleScope& operator=(const PathRuleScope&) = delete;

 private:
  PathStyle saved_;
};

}  // namespace kelmot::test

#endif  // KELMOT_TESTS_SUPPORT_PATH_RULE_SCOPE_H_
