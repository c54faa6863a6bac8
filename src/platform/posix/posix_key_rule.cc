#include "platform/key_rule.h"

namespace kelmot {

// Linux file systems keep A.txt and a.txt apart.
KeyIdentity KeyRule = KeyIdentity::kExactBytes;

}  // namespace kelmot
