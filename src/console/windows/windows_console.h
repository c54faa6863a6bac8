// Parts of the Windows console backend that its tests reach.
#ifndef KELMOT_CONSOLE_WINDOWS_WINDOWS_CONSOLE_H_
#define KELMOT_CONSOLE_WINDOWS_WINDOWS_CONSOLE_H_

#include <string>
#include <string_view>

namespace kelmot {

// UTF-8 text in Windows code page `code_page` (through UTF-16). A character the
// code page lacks becomes the code page's default character ('?'); bytes that
// are not UTF-8 become that too.
std::string Utf8ToCodePage(std::string_view text, unsigned code_page);

// The code page of console output: the console's output code page, or the
// OEM code page when the process has no console.
unsigned ConsoleOutputCodePage();

}  // namespace kelmot

#endif  // KELMOT_CONSOLE_WINDOWS_WINDOWS_CONSOLE_H_
