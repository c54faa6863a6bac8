// The conflicts' losing files of the two-way sync, kept aside before the copy
// run brings the winners over them.
#ifndef KELMOT_APPLY_KEEP_RUN_H_
#define KELMOT_APPLY_KEEP_RUN_H_

#include <string>
#include <string_view>

namespace kelmot {

// The key a losing file of `key` is kept under, beside it:
// "<name>.conflict-<stamp><ext>", where <ext> is the name's last extension
// (none for a name whose only dot is its first character); attempt 2 on add
// "-<attempt>" after the stamp, for a name that is taken.
std::string ConflictKey(std::string_view key, const std::string& stamp, int attempt = 1);

// For every keeplist entry of every pair that was not declined: moves the
// losing file (or folder) on its side (actKeepSource: the source) out of the
// winner's way, never over an existing name: into the versions folder of its
// root when versions are kept (KeepVersions), else to its conflict key with
// the run's VersionStamp. Takes the key out of the pair's stored list (the
// winner's copy puts it back). Each file kept aside is printed and logged. A
// file that cannot be kept aside is reported, counted as an error, and the
// winner's copy of its key is taken out of the copylist, so that nothing
// overwrites it.
void KeepRun();

}  // namespace kelmot

#endif  // KELMOT_APPLY_KEEP_RUN_H_
