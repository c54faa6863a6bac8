/*
 * Holds one run's settings, file names, backup set and counters as unlocked globals, which code
 * such as WriteLog and AskQuestion reads directly. Failure is recorded both as a flag and as error
 * counts, and RunFailed joins the two. ResetRunState returns everything to its starting value.
 */
#include "run/run_state.h"

#include "backupset/durable_copies.h"

namespace kelmot {

std::string SetFileName;
std::string ListFileName;
std::string IniFileName;
std::string LogFileName;
std::string CommandParameter;

bool CompareOnly = false;
bool ShowProgress = true;
bool ShowDiff = false;
bool ShowErrors = true;
bool CopyAccess = false;
// WriteLog drops messages above this level: at 0, AskQuestion's level 1 line is not logged.
int32_t LogLevel = 0;

bool CheckAttr = false;
bool DotDirs = false;
std::vector<std::string> ExcludePatterns;
bool CheckFree = false;
int32_t NewerFile = 2;
int32_t ExistFile = 1;
int32_t CheckpointSeconds = 30;
int32_t WorkerThreads = 1;
bool KeepVersions = false;
int32_t KeepVersionsDays = 30;
int32_t MaxChange = 0;

backupset TheSet;
std::unique_ptr<filerec> CurrentList;
bool SyncCopy = false;
std::string VersionStamp;

int32_t CopiedCount = 0;
int64_t CopiedBytes = 0;
int32_t ErrorCount = 0;
int32_t NewCount = 0;
int32_t UpdatedCount = 0;
int32_t DeleteCount = 0;
int32_t DeletedCount = 0;
int32_t DeleteErrorCount = 0;

namespace {
bool g_run_failed = false;
}  // namespace

void MarkRunFailed() {
  g_run_failed = true;
}

bool RunFailed() {
  return g_run_failed || ErrorCount > 0 || DeleteErrorCount > 0;
}

// Leaves g_run_failed set, so a marked failure outlasts this call, while errors known only by
// their count no longer make RunFailed true.
void ZeroCounters() {
  CopiedCount = 0;
  CopiedBytes = 0;
  ErrorCount = 0;
  NewCount = 0;
  UpdatedCount = 0;
  DeleteCount = 0;
  DeletedCount = 0;
  DeleteErrorCount = 0;
}

// Repeats the initializers above, so a changed default or new global must be entered in both
// places.
void ResetRunState() {
  SetFileName.clear();
  ListFileName.clear();
  IniFileName.clear();
  LogFileName.clear();
  CommandParameter.clear();
  CompareOnly = false;
  ShowProgress = true;
  ShowDiff = false;
  ShowErrors = true;
  CopyAccess = false;
  LogLevel = 0;
  CheckAttr = false;
  DotDirs = false;
  ExcludePatterns.clear();
  CheckFree = false;
  NewerFile = 2;
  ExistFile = 1;
  CheckpointSeconds = 30;
  WorkerThreads = 1;
  KeepVersions = false;
  KeepVersionsDays = 30;
  MaxChange = 0;
  TheSet.Clear();
  CurrentList.reset();
  SyncCopy = false;
  VersionStamp.clear();
  ZeroCounters();
  g_run_failed = false;
  ResetDurableCopies();
}

}  // namespace kelmot
