#include "run/temp_journal.h"

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/path_rules.h"
#include "platform/platform.h"
#include "run/run_state.h"

namespace kelmot {

namespace {

struct Journal {
  std::vector<std::string> earlier;  // folders an earlier run noted
  std::set<std::string> noted;       // folders in this run's journal
  bool made = false;                 // this run has written the journal
  bool active = false;               // between CleanAfterEarlierRun and EndTempJournal
};

Journal g_journal;

// A listing that only removes: the platform drops a stale temporary file of
// the program's as it meets it.
class Ignore : public DirVisitor {
 public:
  void OnEntry(std::string_view, EntryKind, const FileData&) override {}
};

void ListFolders(const std::vector<std::string>& folders) {
  Ignore ignore;
  for (const std::string& folder : folders) Sys().ListDirectory(folder, &ignore);
}

std::string SetFileFolder() {
  std::string folder = DirectoryPart(SetFileName);
  return folder.empty() ? CurrentDirectoryRoot() : folder;
}

// The lines of the file `name`; empty when it cannot be read.
std::vector<std::string> ReadLines(const std::string& name) {
  std::vector<std::string> lines;
  int error = 0;
  std::unique_ptr<SequentialFile> file = Sys().OpenRead(name, &error);
  if (!file) return lines;
  std::string text;
  char buffer[4096];
  for (long n; (n = file->Read(buffer, sizeof buffer, &error)) > 0;) {
    text.append(buffer, static_cast<size_t>(n));
  }
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace

std::string TempJournalName() {
  return SetFileName + ".tmpdirs";
}

void CleanAfterEarlierRun() {
  g_journal = Journal();
  g_journal.active = true;
  g_journal.earlier = ReadLines(TempJournalName());
  ListFolders(g_journal.earlier);
}

void NoteTempFolder(const std::string& folder) {
  if (!g_journal.active || g_journal.noted.count(folder) != 0) return;
  std::string text;
  if (!g_journal.made) {
    // The folders of the earlier run stay noted until they have been cleaned
    // at the end of this one; the set file's folder holds its saves'.
    for (const std::string& earlier : g_journal.earlier) {
      if (g_journal.noted.insert(earlier).second) text += earlier + "\r\n";
    }
    if (g_journal.noted.insert(SetFileFolder()).second) text += SetFileFolder() + "\r\n";
  }
  if (g_journal.noted.insert(folder).second) text += folder + "\r\n";
  if (text.empty()) return;
  if (Sys().AppendToFile(TempJournalName(), text, !g_journal.made) == 0) g_journal.made = true;
}

void NoteSetFileSave() {
  NoteTempFolder(SetFileFolder());
}

void EndTempJournal() {
  if (!g_journal.active) return;
  ListFolders(g_journal.earlier);
  if (g_journal.made || !g_journal.earlier.empty()) {
    Sys().DeleteFileAt(SetFileFolder(), NamePart(TempJournalName()));
  }
  g_journal = Journal();
}

}  // namespace kelmot
