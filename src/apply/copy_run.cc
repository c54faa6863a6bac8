#include "apply/copy_run.h"

#include <cstdint>
#include <string>

#include "apply/copier.h"
#include "console/console.h"
#include "console/copy_meter.h"
#include "platform/platform.h"
#include "run/run_log.h"
#include "run/run_state.h"

namespace kelmot {

int EnablePrivileges() {
  return Sys().EnablePrivileges();
}

void CopyRun() {
  if (ShowProgress) ConsoleWriteLine("Copying...");

  if (PlatformId() == 2 && CopyAccess) {
    int code = EnablePrivileges();
    if (code != 0) {
      std::string text = SystemErrorText(code);
      if (ShowErrors) ConsoleWriteLine("error get privileges :" + ToOem(text));
      WriteLog("error get privileges :" + text, 1);
    }
  }

  CopyTotal = 0;
  DiskFullCount = 0;
  // The bytes to copy, for the copy line: each file's recorded size.
  int64_t total_bytes = 0;
  for (int i = 0; i < TheSet.Count(); ++i) {
    tslot1& pair = TheSet.Pair(i);
    if (pair.declined || !pair.copylist) continue;
    CopyTotal += pair.copylist->Count();
    if (!ShowProgress) continue;
    for (int j = 0; j < pair.copylist->Count(); ++j) {
      total_bytes += BytesToCopy(*pair.copylist->Record(j));
    }
  }
  if (ShowProgress) CopyMeterStart(total_bytes);
  const int32_t copied_before = CopiedCount;
  const int32_t errors_before = ErrorCount;

  for (int i = 0; i < TheSet.Count(); ++i) {
    tslot1& pair = TheSet.Pair(i);
    if (!pair.declined) {
      // The other destination is used for this copy only; the pair keeps
      // naming its main destination (which a save during the copy writes).
      const bool other = HasOtherDestination(pair) && !SyncCopy;
      CopyPair(i, other ? pair.adestination : pair.destination);
    }
    if (DiskFullCount == -1) break;
  }
  if (DiskFullCount == -1) {
    // Aborted at a full disk: every entry not reached is a file not copied
    // and counts as such.
    const int32_t settled = (CopiedCount - copied_before) + (ErrorCount - errors_before);
    if (CopyTotal > settled) {
      const int32_t left = CopyTotal - settled;
      ErrorCount += left;
      std::string line = "Copying aborted: " + std::to_string(left) + " more files not copied";
      WriteLog(line, 1);
      if (ShowErrors) ConsoleWriteLine(line);
    }
  }

  if (ShowProgress) {
    ConsoleProgressEnd();
    ConsoleWriteLine("");
  }
}

}  // namespace kelmot
