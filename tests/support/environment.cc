#include "support/environment.h"

#include <cstdlib>

namespace kelmot::test {

void SetVariable(const std::string& name, const char* value) {
#ifdef _WIN32
  // An empty value removes the variable.
  _putenv_s(name.c_str(), value != nullptr ? value : "");
#else
  if (value != nullptr) {
    setenv(name.c_str(), value, 1);
  } else {
    unsetenv(name.c_str());
  }
#endif
}

}  // namespace kelmot::test
