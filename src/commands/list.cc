// The List command (L, LU): writes the files a backup would copy into the list
// file and, as LU, records them in the destination lists as if copied.
#include <memory>
#include <string>
#include <string_view>

#include "apply/copier.h"
#include "backupset/filerec.h"
#include "commands/command_steps.h"
#include "commands/commands.h"
#include "console/console.h"
#include "platform/platform.h"
#include "platform/text_codec.h"
#include "run/run_log.h"
#include "run/run_state.h"
#include "scan/compare.h"
#include "scan/search.h"

namespace kelmot {

namespace {

// Action codes 0 to 3 and 7: the copies a backup would make to the destination.
bool CopiesToDestination(uint8_t action) {
  // A change of the permission bits alone is listed too: the tool that copies
  // the listed files gives the copy its bits.
  return action <= actOverwriteNewer || action == actModeOnSource;
}

// LU, lu, Lu: the command parameter is longer than one letter and holds a U.
bool UpdateRequested() {
  return CommandParameter.size() > 1 && CommandParameter.find_first_of("Uu") != std::string::npos;
}

// A pair whose changes the user refused takes no part in the list file or the
// update: answering n means nothing is to be recorded for it.
bool Listed(const tslot1& pair) {
  return pair.copylist && !pair.declined;
}

// True when the list file's code page holds every path it is to list.
bool ListCodePageHoldsAll() {
  for (int i = 0; i < TheSet.Count(); ++i) {
    tslot1& pair = TheSet.Pair(i);
    if (!Listed(pair)) continue;
    if (!ListFileCodePageHolds(SourceRoot(pair))) return false;
    filerec& copylist = *pair.copylist;
    for (int j = 0, count = copylist.Count(); j < count; ++j) {
      if (CopiesToDestination(copylist.Record(j)->action()) &&
          !ListFileCodePageHolds(copylist.Key(j))) {
        return false;
      }
    }
  }
  return true;
}

// Writes the list file; false when it cannot be created.
bool WriteListFile() {
  int error = 0;
  std::unique_ptr<WritableFile> file = Sys().NewTruncatedFile(ListFileName, &error);
  if (!file) {
    MarkRunFailed();
    std::string message = "Error create list file " + ListFileName;
    WriteLog(message, 1);
    if (ShowErrors) ConsoleWriteLine(ToOem(message));
    return false;
  }
  constexpr size_t kChunk = 64 * 1024;
  // The list is in the console's code page when that holds every name, else
  // in UTF-8 after the mark (POSIX: the names' bytes, as the scan found them).
  const bool utf8 = !ListCodePageHoldsAll();
  std::string buffer;
  if (utf8) buffer = "\xEF\xBB\xBF";
  for (int i = 0; i < TheSet.Count(); ++i) {
    tslot1& pair = TheSet.Pair(i);
    if (!Listed(pair)) continue;
    std::string root = SourceRoot(pair);
    filerec& copylist = *pair.copylist;
    int count = copylist.Count();
    for (int j = 0; j < count; ++j) {
      if (!CopiesToDestination(copylist.Record(j)->action())) continue;
      std::string path = root;
      path.append(copylist.Key(j));
      if (utf8) {
        buffer.append(path);
      } else {
        AppendInListFileCodePage(path, &buffer);
      }
      buffer.append("\r\n");
      if (buffer.size() >= kChunk) {
        file->Append(buffer);
        buffer.clear();
      }
    }
  }
  // Only the creation is checked; a failed write or close is not reported.
  if (!buffer.empty()) file->Append(buffer);
  file->Commit();
  return true;
}

void UpdateDestinationLists() {
  for (int i = 0; i < TheSet.Count(); ++i) {
    tslot1& pair = TheSet.Pair(i);
    if (!Listed(pair)) continue;
    if (!pair.dstfiles) {
      pair.dstfiles = std::make_unique<filerec>(filerec::kOwning);
      pair.listed = 1;
    }
    std::string source_root = SourceRoot(pair);
    std::string destination_root = DestinationRoot(pair);
    filerec& copylist = *pair.copylist;
    filerec& dstfiles = *pair.dstfiles;
    int count = copylist.Count();
    for (int j = 0; j < count; ++j) {
      const fileinfo* r = copylist.Record(j);
      if (!CopiesToDestination(r->action())) continue;
      std::string_view key = copylist.Key(j);
      if (LogLevel >= 3) {
        std::string message = "add file " + source_root;
        message.append(key).append(" to ").append(destination_root).append(key).append(" to .kvt");
        WriteLog(message, 3);
      }
      ++CopiedCount;
      CopiedBytes += r->size();
      fileinfo copied = *r;
      copied.set_action(0);
      dstfiles.Add(key, dstfiles.NewRecord(copied));
    }
  }
}

void ReleaseCopyLists() {
  for (int i = 0; i < TheSet.Count(); ++i) TheSet.Pair(i).copylist.reset();
}

}  // namespace

void DoList(std::unique_ptr<ScanAhead>* ahead) {
  if (!PrepareRun(false, nullptr, ahead, /*writes_destination=*/false)) return;
  for (int i = 0; i < TheSet.Count(); ++i) Compare(i);
  int32_t total = ReportLoop(false);

  if (total == 0 && ShowDiff) {
    ConsoleWriteLine("no differences");
  } else {
    if (!WriteListFile()) {
      ReleaseCopyLists();
      return;
    }
    if (UpdateRequested()) UpdateDestinationLists();
  }
  ReleaseCopyLists();

  if (total > 0 || !ShowDiff) ConsoleWriteLine("Total:");
  ConsoleWriteLine("   Add to .kvt:" + std::to_string(CopiedCount) + " bytes " +
                   FormatGeneral15(CopiedBytes));
  ConsoleWriteLine("Found:");
  ConsoleWriteLine("   new files:" + std::to_string(NewCount));
  ConsoleWriteLine("   updated files:" + std::to_string(UpdatedCount));
  WriteLog("Total:", 2);
  WriteLog(FoundLogText(), 2);
}

}  // namespace kelmot
