#include "platform/path_rules.h"

namespace kelmot {

// '/' separates; '\' and ':' are ordinary characters of a Linux file name.
PathStyle PathRule = PathStyle::kPosix;

}  // namespace kelmot
