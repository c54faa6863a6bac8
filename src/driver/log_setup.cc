#include "driver/log_setup.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "driver/command_line.h"
#include "driver/settings.h"
#include "platform/path_rules.h"
#include "platform/platform.h"
#include "platform/text_codec.h"
#include "run/run_state.h"

namespace kelmot {

namespace {

// Creates (empties) the log file, with the mark of its encoding where the
// system's editors need one; the default log's folder is made first, as the
// per-user state folder may not exist yet.
int CreateLog(const std::string& name, const std::string& default_name) {
  if (name == default_name) Sys().EnsureDirectoryPath(DirectoryPart(name));
  return Sys().AppendToFile(name, NewLogFileStart(), true);
}

// Copies the file `from` over `to`, atomically. 0 or an error code.
int CopyWholeFile(const std::string& from, const std::string& to) {
  int error = 0;
  std::unique_ptr<SequentialFile> in = Sys().OpenRead(from, &error);
  if (!in) return error;
  std::unique_ptr<WritableFile> out = Sys().NewAtomicFile(to, &error);
  if (!out) return error;
  std::vector<char> buffer(size_t{1} << 16);
  for (;;) {
    long n = in->Read(buffer.data(), buffer.size(), &error);
    if (n < 0) return error;
    if (n == 0) break;
    if ((error = out->Append(std::string_view(buffer.data(), static_cast<size_t>(n)))) != 0) {
      return error;
    }
  }
  return out->Commit();
}

}  // namespace

void KeepLogWithinCap(const std::string& name, uint32_t cap) {
  FileData data;
  if (Sys().GetFileData(name, &data) != 0 || static_cast<uint32_t>(data.size) <= cap) return;
  // The old log is kept whole as <log>.1 before the log starts anew; when it
  // cannot be kept, the log grows on rather than lose it.
  if (CopyWholeFile(name, name + ".1") != 0) return;
  Sys().AppendToFile(name, NewLogFileStart(), true);
}

void SetUpLog() {
  const std::string default_name = DefaultLogFileName();
  std::string value = ReadSetting("log", "-");
  if (value == "-") {
    LogFileName = default_name;
    WriteSetting("log", LogFileName);
  } else {
    LogFileName = value;
  }
  if (Sys().AppendToFile(LogFileName, "", false) == 0) {
    KeepLogWithinCap(LogFileName, kLogCap);
    return;
  }
  if (CreateLog(LogFileName, default_name) == 0) return;
  LogFileName = default_name;
  WriteSetting("log", LogFileName);
  if (CreateLog(LogFileName, default_name) != 0) {
    ConsoleWriteLine(ToOem("Error in " + LogFileName + ". Log disabled."));
    LogLevel = 0;
  } else {
    ConsoleWriteLine(ToOem("New log name " + LogFileName));
  }
}

void NameUnwrittenLog() {
  std::string value = ReadSetting("log", "-");
  LogFileName = value == "-" ? DefaultLogFileName() : value;
}

}  // namespace kelmot
