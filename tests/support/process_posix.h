// Pieces shared by the POSIX process starters (run_binary_posix.cc, pty_run_posix.cc).
#ifndef KELMOT_TESTS_SUPPORT_PROCESS_POSIX_H_
#define KELMOT_TESTS_SUPPORT_PROCESS_POSIX_H_

#include <string>
#include <vector>

namespace kelmot::test {

// A wait status as an exit code: the code, or 128 + the signal number.
int ExitCodeOf(int status);
// argv for `binary` and `args`; the pointers point into `storage`.
std::vector<char*> Argv(const std::string& binary, const std::vector<std::string>& args,
                        std::vector<std::string>* storage);
// envp for the "NAME=value" strings of `env`; the pointers point into it.
std::vector<char*> Envp(std::vector<std::string>* env);

}  // namespace kelmot::test

#endif  // KELMOT_TESTS_SUPPORT_PROCESS_POSIX_H_
