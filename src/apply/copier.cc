#include "apply/copier.h"

#include <string>
#include <unordered_set>

#include "backupset/safe_key.h"
#include "console/console.h"
#include "console/copy_meter.h"
#include "driver/run_log.h"
#include "driver/run_state.h"
#include "platform/platform.h"
#include "scan/search.h"

namespace kelmot {

int32_t CopyTotal = 0;
int32_t DiskFullCount = 0;

std::string SystemErrorText(int code) {
  std::string text = Sys().ErrorText(code);
  if (text.size() > 256) text.resize(256);
  while (!text.empty() && (static_cast<unsigned char>(text.back()) <= 32 || text.back() == '.')) {
    text.pop_back();
  }
  return text;
}

int CopySecurity(const std::string& from, const std::string& to) {
  SecurityInfo info;
  int code = Sys().GetSecurity(from, &info);
  if (code != 0) return code;
  code = Sys().SetSecurity(to, info);
  if (code != 0) {
    ConsoleWriteLine("set err");
    return code;
  }
  return 0;
}

namespace {

// The disk-full question is put at the 1st, 2nd, 3rd, 5th, 9th, ... failure of
// a copy run; the ones in between are given up without asking.
bool MayAskDiskFull() {
  return DiskFullCount == 1 || DiskFullCount == 2 || (DiskFullCount >= 0 && DiskFullCount % 4 == 0);
}

void GiveUp(const std::string& from, const std::string& to, int code) {
  WriteLog("error copy file " + from + " to " + to + " (" + std::to_string(code) + ")", 1);
  ++ErrorCount;
}

}  // namespace

std::string SourceRoot(const tslot1& pair) {
  if (!pair.single) return pair.source;
  std::string root = DirectoryPart(pair.source);
  return root.empty() ? "./" : root;  // a bare name is in the current directory
}

std::string DestinationRoot(const tslot1& pair) {
  std::string root = pair.destination;
  if (pair.single && (root.empty() || root.back() != '/')) root.push_back('/');
  return root;
}

void CopyPair(int n) {
  tslot1& pair = TheSet.Pair(n);
  if (!pair.copylist || !pair.dstfiles) return;
  filerec& copylist = *pair.copylist;

  const std::string source_root = SourceRoot(pair);
  const std::string dest_root = DestinationRoot(pair);

  // Directories already made sure of in this call: the directory step runs for
  // every entry, and sorted keys bring the same directory again and again.
  std::unordered_set<std::string> known_dirs;

  const int count = copylist.Count();
  for (int i = 0; i < count; ++i) {
    const std::string key(copylist.Key(i));
    fileinfo* record = copylist.Record(i);

    if (ShowProgress) {
      int64_t done = static_cast<int64_t>(CopiedCount) + ErrorCount;
      int64_t percent = CopyTotal > 0 ? done * 100 / CopyTotal : 0;
      CopyMeterFile(percent, ToOem(key), static_cast<uint32_t>(record->size));
    }

    const bool to_source = CopiesToSource(record->action);
    const std::string& target_root = to_source ? source_root : dest_root;
    const std::string from = (to_source ? dest_root : source_root) + key;
    const std::string to = target_root + key;

    // A key from a set file could name something outside the roots; the loader
    // refuses such keys, and nothing here may follow one either.
    if (!IsSafeKey(key)) {
      GiveUp(from, to, 22);
      continue;
    }

    size_t slash = key.rfind('/');
    if (slash != std::string::npos) {
      const std::string dir = target_root + key.substr(0, slash);
      bool exists = known_dirs.count(dir) > 0;
      if (!exists) {
        Sys().EnsureDirectoryPath(dir);
        exists = Sys().DirectoryExists(dir);
        if (exists) known_dirs.insert(dir);
      }
      if (exists) {
        if (LogLevel >= 3) WriteLog("create dir " + dir, 3);
      } else {
        if (ShowErrors) ConsoleWriteLine(ToOem("error create \"" + dir + "\""));
        WriteLog("error create dir " + dir, 1);
      }
    }

    // The source's data as scanned: a file that changed since is not copied
    // under a record that no longer describes it.
    FileData expect{record->time, record->size, record->attr};
    const FileData* expected = record->action <= actOverwriteNewer ? &expect : nullptr;

    while (true) {
      int code = Sys().CopyFile(from, to, expected);

      if (CopyAccess) {
        int rights = CopySecurity(from, to);
        if (rights != 0) {
          std::string text = SystemErrorText(rights);
          if (ShowErrors) ConsoleWriteLine(ToOem("Error set access rights " + to + " " + text));
          WriteLog("Error set access rights " + to + " :" + text, 1);
        }
      }

      // Clearing the protective bits of the copy. After a failed copy the old
      // target is left exactly as it was, so only a successful copy is touched.
      if (code == 0 && !CheckAttr && (record->attr & (kAttrReadOnly | kAttrHidden | kAttrSystem))) {
        Sys().SetAttributes(to, record->attr & ~(kAttrReadOnly | kAttrHidden | kAttrSystem));
      }

      if (code == 0) {
        if (LogLevel >= 2) WriteLog("copy file " + from + " to " + to, 2);
        ++CopiedCount;
        CopiedBytes += record->size;
        filerec& dst = *pair.dstfiles;
        // The entry may be replaced by its own new record (action 5); nothing of
        // the copy-list entry is read after this.
        dst.Add(key, dst.NewRecord({record->time, record->size, record->attr, 0}));
        break;
      }

      const bool disk_full = Sys().IsDiskFull(code);
      if (!(disk_full && CheckFree && MayAskDiskFull())) {
        GiveUp(from, to, code);
        if (disk_full) ++DiskFullCount;
        break;
      }

      uint8_t answer = AskKey(
          ToOem("Not enought room to copy " + key + " to " + target_root + " Abort/Retry/Ignore"));
      if (answer == 'A') {
        GiveUp(from, to, code);
        DiskFullCount = -1;
        return;
      }
      if (answer == 'R') continue;
      if (answer == 'I') {
        GiveUp(from, to, code);
        ++DiskFullCount;
      }
      break;
    }
  }
}

}  // namespace kelmot
