// Fuzzes the backup-set file loader and saver. For any input the loader either
// reads it or stops on a number it cannot read; whatever it read, the saver's
// text must read back to itself: load, save, load, save gives the same bytes
// twice. The input is also read in small, uneven pieces, which must give the
// same set as reading it whole. The end-of-run save may leave the input as it
// is only when it is what the saver writes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "backupset/set_file.h"
#include "memory_files.h"
#include "run/fatal_error.h"
#include "run/run_state.h"
#include "support/fault_platform.h"

namespace {

using kelmot::fuzz::MemoryFiles;

const char kSetFile[] = "/fuzz/set.kvt";

// Loads `text` as the set file and saves it; false when the loader stopped on
// a number. The saved text is left in *saved.
bool LoadAndSave(MemoryFiles& fs, const std::string& text, size_t piece, std::string* saved) {
  fs.files.clear();
  fs.files[kSetFile] = text;
  fs.read_piece = piece;
  try {
    kelmot::LoadSet();
  } catch (const kelmot::ExitRun&) {
    return false;
  }
  fs.files.erase(kSetFile);
  kelmot::SaveSet();
  auto it = fs.files.find(kSetFile);
  if (it == fs.files.end()) {
    std::fprintf(stderr, "the set was not saved\n");
    std::abort();
  }
  *saved = it->second;
  return true;
}

void Differ(const char* what, const std::string& a, const std::string& b) {
  std::fprintf(stderr, "%s\n--- first (%zu bytes):\n%s\n--- second (%zu bytes):\n%s\n", what,
               a.size(), a.c_str(), b.size(), b.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemoryFiles* fs = &kelmot::fuzz::InstalledMemoryFiles();
  kelmot::ResetRunState();
  kelmot::LogLevel = 0;
  kelmot::ShowErrors = false;
  kelmot::SetFileName = kSetFile;

  const std::string input(reinterpret_cast<const char*>(data), size);
  std::string first;
  if (!LoadAndSave(*fs, input, 1 << 20, &first)) {
    // A number the loader cannot read stops it however the file is read.
    std::string ignored;
    if (LoadAndSave(*fs, input, 0, &ignored)) Differ("read whole it stops, in pieces not", "", "");
    return 0;
  }
  std::string pieces;
  if (!LoadAndSave(*fs, input, 0, &pieces)) Differ("read in pieces it stops, whole not", "", "");
  if (pieces != first) Differ("reading in pieces gives another set", first, pieces);

  // A run that changes nothing leaves the file alone only when a save would
  // write exactly what it holds.
  fs->files[kSetFile] = input;
  fs->read_piece = 1 << 20;
  kelmot::LoadSet();
  kelmot::SaveSetAtEnd();
  if (fs->files[kSetFile] != first) Differ("left alone, but a save writes otherwise", first, input);

  std::string second;
  if (!LoadAndSave(*fs, first, 1 << 20, &second)) {
    Differ("the saved set does not load", first, "");
  }
  if (second != first) Differ("the saved set does not save back the same", first, second);
  kelmot::TheSet.Clear();
  return 0;
}
