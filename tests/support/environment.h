// The test process's own environment, changed portably (setenv/unsetenv on
// POSIX, _putenv_s on Windows), as std::getenv in the code under test sees it.
#ifndef KELMOT_TESTS_SUPPORT_ENVIRONMENT_H_
#define KELMOT_TESTS_SUPPORT_ENVIRONMENT_H_

#include <string>

namespace kelmot::test {

// Sets `name` to `value`, or removes it when `value` is nullptr.
void SetVariable(const std::string& name, const char* value);

}  // namespace kelmot::test

#endif  // KELMOT_TESTS_SUPPORT_ENVIRONMENT_H_
