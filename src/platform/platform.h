// The platform layer: every operating-system service the program uses, behind one
// abstract interface. Each backend lives in a folder of its own (platform/posix/,
// platform/windows/) and CMake builds exactly one in. Nothing outside platform/ and
// console/ includes an operating-system header.
//
// Conventions for every service:
//  - paths are byte strings (UTF-8 where the system has a choice), spelt as the
//    path rules of the build say (platform/path_rules.h): the separator, roots
//    ending in it, keys with it between their folders;
//  - a change to a backed-up tree names a root and a key below it, never a
//    whole path (see "Changes below a root");
//  - a failure is returned as a nonzero error code and is never thrown; no
//    service ends the run. The codes are the backend's own and opaque to the
//    rest of the program: only the platform tells what one means (ErrorText,
//    ChangeErrorText, IsError) or which one stands for a kind (ErrorCode). The
//    number itself is only shown, in log lines;
//  - a file's data carries its exact modification time (nanoseconds since
//    1970 UTC), its full size and, on POSIX, its permission bits, and also the
//    classic DOS date-time word of the local time (see DosTime below), the low
//    32 bits of the size and the attribute word.
//
// Threads: one Platform object serves the whole process. These calls may run
// on several threads at once, for different paths or keys, and each one must
// be safe so: FileExists, DirectoryExists, PathExists, GetFileData,
// ListDirectory (its visitor is called on the calling thread only),
// FolderHoldsEntries, the changes
// below a root (MakeRoot, MakeDirectories, CopyFileAt, SetAttributes, SetMode,
// DeleteFileAt, EntryKindAt, MoveBelowRoot; MakeDirectories may meet another
// thread making the same folder, and both then succeed), GetSecurity, SetSecurity, OpenRead,
// ErrorText, ChangeErrorText, IsError, ErrorCode, PlatformId. Each
// SequentialFile and WritableFile is used by one thread at a time. Every other
// call (EnsureDirectoryPath, RemoveFolderAt, DeleteTreeAt, EnablePrivileges,
// NewAtomicFile, NewTruncatedFile, AppendToFile, LockFile, LogTimestamp,
// ExecutablePath, NewWriteTargets) is made by the main thread only.
// RemoveTempFilesNow may run at any moment (from a signal or
// console-control handler) while copies run on any thread. The copies of a
// copy run are made on worker threads (CopyFileAt's `progress` is called on
// the copying thread): a backend keeps what it caches per thread or under a
// lock, and notes each concurrent copy's temporary file for RemoveTempFilesNow.
#ifndef KELMOT_PLATFORM_PLATFORM_H_
#define KELMOT_PLATFORM_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kelmot {

// Attribute word bits, as the Windows file system reports them.
constexpr uint32_t kAttrReadOnly = 0x01;
constexpr uint32_t kAttrHidden = 0x02;
constexpr uint32_t kAttrSystem = 0x04;
constexpr uint32_t kAttrDirectory = 0x10;
constexpr uint32_t kAttrArchive = 0x20;

// What a listing or a file query reports of one file.
// Every backend fills in the exact fields (and sets `exact`); data made up
// elsewhere (a test's fake file system) may hold the classic ones only.
struct FileData {
  int32_t time = 0;        // last-write time, local, DOS packing (date << 16 | time)
  int32_t size = 0;        // size in bytes, low 32 bits
  uint32_t attr = 0;       // attribute word
  bool exact = false;      // exact_time and full_size are known
  bool has_mode = false;   // the platform has permission bits: `mode` holds them
  uint16_t mode = 0;       // permission bits (07777)
  int64_t exact_time = 0;  // last-write time in nanoseconds since 1970 UTC
  int64_t full_size = 0;   // size in bytes
};

// The kinds of entry a directory listing reports.
enum class EntryKind {
  kFile,       // a regular file, or a symbolic link to one (with its target's data)
  kDirectory,  // a real directory (never a link to one)
  kSkipped,    // anything else: ".", "..", links to directories, dangling links,
               // FIFOs, sockets, devices, the program's own temporary files
};

// Receives the entries of one directory listing, in the order the file system
// returns them. `name` is valid only during the call. For a directory the data
// holds only kAttrDirectory and kAttrHidden (its time and size are not read);
// for a skipped entry it is all zero. A file whose data is exact may come with
// a `time` of 0: fileinfo::Of does not need it, and DosTimeOfExact(exact_time)
// gives it.
class DirVisitor {
 public:
  virtual ~DirVisitor() = default;
  virtual void OnEntry(std::string_view name, EntryKind kind, const FileData& data) = 0;
};

// A file being read from the start to the end.
class SequentialFile {
 public:
  virtual ~SequentialFile() = default;
  // Reads up to n bytes into buf. Returns the number read (0 at the end of the
  // file), or -1 with *error set.
  virtual long Read(char* buf, size_t n, int* error) = 0;
};

// A file being written. For an atomic file the data goes to a temporary file
// beside the target, and Commit() flushes it to disk and renames it over the
// target, keeping the old target's permission bits. Destroying an uncommitted
// atomic file removes the temporary file and leaves the target untouched.
// Append may keep data in a buffer: a write failure can show at a later Append
// or only at Commit, so the result of Commit must always be checked.
// A plain (truncating) file is written in place and Commit() just closes it.
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  virtual int Append(std::string_view data) = 0;  // 0 or an error code
  virtual int Commit() = 0;                       // 0 or an error code
};

// An exclusive lock on a file, held until this object is destroyed (or the
// process ends, whatever way). See Platform::LockFile.
class FileLock {
 public:
  virtual ~FileLock() = default;
};

// The access rights of one file as its platform keeps them (POSIX: owner,
// group, permission bits and access-control list; Windows: a security
// descriptor). Opaque: only the backend that made one reads it.
class SecurityInfo {
 public:
  virtual ~SecurityInfo() = default;
};

// What a failure means, where the program acts on the meaning.
enum class ErrorKind {
  kNotFound,       // the name, or a folder of its path, is not there
  kDiskFull,       // the target disk is full
  kSourceChanged,  // a copy's source changed since the scan, or while it was copied
  kAccessDenied,   // the system refused access (a read-only file to delete, ...)
  kUnsafeKey,      // a key that could reach outside its root: refused unread
  kNotSupported,   // the service does not exist on this platform
};

// The file systems a run writes copies to, kept open from before the first
// copy into each until the object goes, so that data the copies wrote can be
// made durable before the set file records them. Used by the main thread only.
class WriteTargets {
 public:
  virtual ~WriteTargets() = default;
  // Adds the file system holding the existing directory `root`, before
  // anything is written below it: a failure to write back anything written
  // later is then reported by Sync, even when the system found it on its own
  // first. Returns the number that stands for that file system here (two roots
  // on one file system get the same number). Never fails: a root that cannot
  // be opened stands for every file system of the machine.
  virtual int Add(const std::string& root) = 0;
  // Flushes to disk everything written to file system `fs` (a number Add
  // answered): file data, and names made or renamed. 0, or an error code
  // when some of it may not have reached the disk (also for a failure that
  // came to light since the last Sync).
  virtual int Sync(int fs) = 0;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // --- Identity ---------------------------------------------------------
  // The operating-system family: 2 where access rights can be copied.
  virtual int PlatformId() = 0;
  // Full path of the running executable.
  virtual std::string ExecutablePath() = 0;
  // The current local date and time for a log line: the locale's date format,
  // then, unless hour, minute and second are all zero, a blank and the
  // locale's time format.
  virtual std::string LogTimestamp() = 0;
  // The system's message text for an error code.
  virtual std::string ErrorText(int code) = 0;
  // True when `code`, a failure this platform answered, is of `kind`.
  virtual bool IsError(int code, ErrorKind kind) = 0;
  // The code that stands for `kind`: for the program's own refusals (an unsafe
  // key is refused with ErrorCode(kUnsafeKey)) and for failures injected in
  // tests. Nonzero, and IsError(ErrorCode(k), k) holds.
  virtual int ErrorCode(ErrorKind kind) = 0;

  // --- Queries ------------------------------------------------------------
  // True for an existing file (a regular file or a link to one); false for a
  // directory, anything else, or a missing name.
  virtual bool FileExists(const std::string& path) = 0;
  // True for an existing directory.
  virtual bool DirectoryExists(const std::string& path) = 0;
  // True when anything exists under the name (a directory included).
  virtual bool PathExists(const std::string& path) = 0;
  // Time, size and attribute word of an existing file (links followed).
  // 0 or an error code; a directory answers with its data and kAttrDirectory.
  virtual int GetFileData(const std::string& path, FileData* data) = 0;

  // The full form of `path`, for telling where trees and files meet (not for
  // opening): made full from the current folder, with "." and ".." taken out
  // and the symbolic links of its longest existing part resolved; the part
  // that does not exist yet is kept as written. A trailing separator stays.
  // The default answers the path as it is.
  virtual std::string ResolvedPath(const std::string& path);
  // ResolvedPath of each of `paths`, in their order, as of one moment: a
  // system may resolve the folders they share once for the whole call. The
  // default resolves them one by one.
  virtual std::vector<std::string> ResolvedPaths(const std::vector<std::string>& paths);

  // Lists one directory (path with or without a trailing separator). Returns 0 when
  // the whole listing was read, else the error code of the failure (nothing, or
  // only part of the entries, was reported then). An entry that is there but
  // cannot be examined is a failure too; the entries that could be are reported.
  // A temporary file of the program's own that a run which ended without
  // cleaning up left behind (no process holds it, and it has not been written
  // to for a while) is removed as the listing meets it.
  // Threads: the scan calls this from several worker threads at once, each on
  // a different directory, while the main thread goes on with other calls; a
  // backend must allow that (no shared state without a lock). The visitor is
  // called on the thread that made the call.
  virtual int ListDirectory(const std::string& path, DirVisitor* visitor) = 0;
  // Lists the folder `dir` below `root` as ListDirectory lists a path: `dir`
  // is a key naming a folder, without a final separator ("" for the root
  // itself), and `root` a root with or without its final separator. A backend
  // resolves the folders of `dir` from the root one at a time, without
  // following a link, so that folders deeper than the system's path limit
  // are listed too. The same threads as ListDirectory. The default lists
  // root + dir with a final separator, as one path.
  virtual int ListDirectoryAt(const std::string& root, const std::string& dir, DirVisitor* visitor);
  // Sets *any to whether the folder `path` holds any entry but "." and "..";
  // 0, or the code of a folder that cannot be listed. Reads no more of the
  // folder than it must. The default lists the folder with ListDirectory.
  virtual int FolderHoldsEntries(const std::string& path, bool* any);

  // --- The program's own folders ---------------------------------------------
  // Makes every missing directory of the path exist, from the top down (for
  // the settings and log folders, not for backed-up trees), each one private
  // to the user (POSIX mode 0700: a log names the user's files). A trailing
  // separator is ignored; a root ("/", "C:\") is never created. Reports nothing.
  virtual void EnsureDirectoryPath(const std::string& path) = 0;

  // --- Changes below a root ---------------------------------------------------
  // Every change to a backed-up tree is made below a root directory, named by
  // its path (with or without a trailing separator; the root itself may be, or
  // lie behind, a symbolic link: the user chose it) and a key relative to it
  // that IsSafeKey accepts ("a/b/c.txt", "a\b\c.txt" on Windows). Every
  // folder of a key is resolved from the root without following a symbolic
  // link: a link where a folder is needed is neither followed nor replaced,
  // and the call fails with a code that ChangeErrorText() tells as such (on
  // Windows: a junction or another reparse point). A
  // link in the last place of a key is not followed either (it is replaced or
  // deleted as the link itself), except where a source file is read: there, as
  // a listing reports it, a link to a regular file stands for that file.

  // The text for a failure of a change below a root: the system's message,
  // except for the refusals of the rules here (a link where a folder is
  // needed, a source that changed), which are told as such.
  virtual std::string ChangeErrorText(int code) = 0;

  // Makes the root directory exist: 0 when it is a directory (made now or
  // before). A missing root is made only when its parent directory exists (a
  // first backup); when the parent is missing too (an unmounted drive) nothing
  // is made and a code of kind kNotFound is returned. A root that is made
  // takes the permission bits of `model` when that is a directory (the owner
  // keeps full access, so that the copy can fill it).
  virtual int MakeRoot(const std::string& root, const std::string& model) = 0;
  // Makes every missing folder of `dir` (a key naming a folder) below `root`,
  // from the top down. A folder made here takes the permission bits of the
  // folder of the same key below `model_root` when that is a directory (the
  // owner keeps full access), else the default bits. The root itself is never
  // made. 0 when the whole path is a directory afterwards, or an error code.
  // `dir` has no final separator.
  virtual int MakeDirectories(const std::string& root, const std::string& dir,
                              const std::string& model_root) = 0;

  // Called between chunks of a copy with the number of bytes copied so far.
  using CopyProgress = std::function<void(int64_t copied)>;

  // Copies from_root+key to to_root+key: content, modification time (exact)
  // and permission bits, over any existing target, through a temporary file in
  // the target folder that is renamed over the target. The target folder must
  // exist. On failure the temporary file is removed and the old target is
  // unchanged. 0 or an error code. The copy is not flushed to disk one file at
  // a time, except where the backend has no other way (Windows flushes each
  // before it answers); see NewWriteTargets.
  // The source is checked on its open descriptor before and after its data is
  // copied: when its size, modification time or change time moved meanwhile,
  // or fewer bytes than its size arrived, the copy is discarded with a code of
  // kind kSourceChanged. When `expect` is given and the source's time or size
  // (DOS time, low 32 bits of the size) differ from it before the copy, nothing
  // is copied and the answer is of kind kSourceChanged too: the source changed
  // since it was scanned. When `expect` is exact, its exact time and full size
  // are compared instead. A missing source answers a code of kind kNotFound;
  // one that is not a regular file is refused. A full target disk answers a
  // code of kind kDiskFull.
  // `progress`, when set, is called between the chunks of a large file.
  virtual int CopyFileAt(const std::string& from_root, const std::string& to_root,
                         const std::string& key, const FileData* expect = nullptr,
                         const CopyProgress& progress = nullptr) = 0;
  // Sets the attribute word of root+key: read-only set removes every write
  // bit, read-only clear adds the owner-write bit; other bits have no effect.
  // Result ignored by callers but reported for tests.
  virtual int SetAttributes(const std::string& root, const std::string& key, uint32_t attr) = 0;
  // Sets the permission bits of root+key to `mode` & 0777, as a copy sets them
  // (no set-user-ID, set-group-ID or sticky bit), never through a link in its
  // last place.
  // Platforms without permission bits answer ErrorCode(kNotSupported).
  // 0 or an error code.
  virtual int SetMode(const std::string& root, const std::string& key, uint32_t mode) = 0;
  // Deletes root+key. A read-only file (owner-write bit clear) is refused with
  // a code of kind kAccessDenied and stays. A file that is not there (nor its
  // folder) answers a code of kind kNotFound. 0 or an error code.
  virtual int DeleteFileAt(const std::string& root, const std::string& key) = 0;

  // Starts a set of file systems to make copies durable on (see WriteTargets).
  // A backend whose CopyFileAt flushes every copy itself (Windows) answers a
  // set whose Sync has nothing left to do.
  virtual std::unique_ptr<WriteTargets> NewWriteTargets() = 0;

  // --- Moving entries aside (older versions) ---------------------------------
  // These four have a default that answers ErrorCode(kNotSupported); both
  // backends implement them. Keys as above; nothing is followed through a link.
  //
  // The kind of the entry root+key itself: kFile for a regular file,
  // kDirectory for a real folder, kSkipped for anything else (a symbolic link
  // included, whatever it leads to). 0, or an error code (kNotFound when it is
  // not there).
  virtual int EntryKindAt(const std::string& root, const std::string& key, EntryKind* kind);
  // Renames the entry root+key (a file, a link as the link, or a folder with
  // everything in it) to root+to_key, on the same file system, so no data is
  // copied. The missing folders of to_key are made, private to the owner
  // (POSIX mode 0700). An entry already at to_key is never replaced (the call
  // fails). kNotFound when root+key is not there. 0 or an error code.
  virtual int MoveBelowRoot(const std::string& root, const std::string& key,
                            const std::string& to_key);
  // Removes the empty folder root+key. 0 or an error code (a folder that is
  // not empty, or a link, stays).
  virtual int RemoveFolderAt(const std::string& root, const std::string& key);
  // Removes root+key and, for a folder, everything below it: links as links,
  // read-only files and folders too. For the program's own folders (older
  // versions), never for a backed-up tree. 0 or the first error met (the rest
  // is still tried).
  virtual int DeleteTreeAt(const std::string& root, const std::string& key);

  // --- Access rights ----------------------------------------------------------
  // Of root+key; reading, a link in the last place stands for its file.
  // GetSecurity makes *info (0), or leaves it alone (an error code); SetSecurity
  // takes what this platform's GetSecurity made.
  virtual int GetSecurity(const std::string& root, const std::string& key,
                          std::unique_ptr<SecurityInfo>* info) = 0;
  virtual int SetSecurity(const std::string& root, const std::string& key,
                          const SecurityInfo& info) = 0;
  // Enables whatever the process needs to read and write access rights.
  virtual int EnablePrivileges() = 0;

  // --- Whole files ----------------------------------------------------------
  // Opens a regular file for reading. nullptr with *error set on failure (a
  // missing file (kind kNotFound), no access, a directory, a device or FIFO).
  virtual std::unique_ptr<SequentialFile> OpenRead(const std::string& path, int* error) = 0;
  // Starts an atomic replacement of `path` (see WritableFile). A read-only
  // target (owner-write bit clear) is refused (kind kAccessDenied), as it could not be
  // overwritten in place either; a path that is a link replaces the file the
  // link leads to and keeps the link.
  virtual std::unique_ptr<WritableFile> NewAtomicFile(const std::string& path, int* error) = 0;
  // Creates or truncates `path` for writing in place.
  virtual std::unique_ptr<WritableFile> NewTruncatedFile(const std::string& path, int* error) = 0;
  // Appends data to an existing file (create=false fails when it is missing),
  // or to a new empty file (create=true empties an existing one first).
  // 0 or an error code.
  virtual int AppendToFile(const std::string& path, std::string_view data, bool create) = 0;

  // --- Locks ------------------------------------------------------------------
  // Takes an exclusive lock on the existing file `path`, without waiting. On
  // failure returns nullptr with *busy true when another process holds the
  // lock, else *busy false and *error set. The lock follows the file's content
  // rather than its inode: an atomic replacement (NewAtomicFile) of a file this
  // process holds locked locks the new file before it takes the name, so no
  // other process can lock the name in between. A backend without locks
  // answers nullptr with *busy false and *error ErrorCode(kNotSupported).
  virtual std::unique_ptr<FileLock> LockFile(const std::string& path, bool* busy, int* error);
};

// The platform the program runs on. Set once at start-up (tests may install a
// fake); never null after that. The caller keeps ownership.
Platform& Sys();
void SetPlatform(Platform* platform);

// The backend CMake chose for this build (POSIX or Windows); each backend
// defines it. Returns a new instance owned by the caller.
std::unique_ptr<Platform> NewDefaultPlatform();

// Converts a message for the console's code page; defined by the console
// backend that CMake builds in (console/posix/, console/windows/). The text
// goes up to its first NUL; control characters (below 0x20, 0x7F, and
// U+0080..U+009F in UTF-8) are shown as \xNN so that a name cannot drive the
// terminal. POSIX keeps every other byte (the terminal shows names in their own
// encoding); Windows converts UTF-8 to the console's code page. The list file
// takes its lines through ToOem too; the log and the set file take text as it is.
std::string ToOem(std::string_view text);

// Removes the temporary file of every copy and every atomic replacement (a set
// or settings file being saved) in progress. Async-signal-safe:
// called from the handler of a signal that ends the process.
void RemoveTempFilesNow();

// Shorthand for Sys().PlatformId().
int PlatformId();

// Packs a broken-down local time into the DOS date-time word, clamping to the
// range 1980-01-01 00:00:00 .. 2107-12-31 23:59:58.
int32_t DosTime(int year, int month, int day, int hour, int minute, int second);

// The DOS date-time word of an exact file time (nanoseconds since 1970 UTC),
// exactly as a listing reports it for that time; defined by each backend.
// Safe on any thread, and cheap enough for every record of a set file.
int32_t DosTimeOfExact(int64_t nanoseconds);

// DosTimeOfExact for many times in a row (every record of a set file being
// saved): the local-time offset of each day met is worked out once, from
// three calls of DosTimeOfExact, and used for that day's times when it holds
// for the whole day; other days take DosTimeOfExact itself. Every day from
// 1970 to 2128 has a slot of its own (768 KiB, taken at the first call), so
// that the times of a tree spread over decades are each worked out once. The
// answers are those of DosTimeOfExact as long as the time zone does not change
// while the object is in use. One thread at a time.
class DosTimeCache {
 public:
  int32_t Of(int64_t nanoseconds);

 private:
  struct Day {
    int32_t day = INT32_MIN;        // days since 1970 (UTC)
    int32_t offset = 0;             // local minus UTC seconds, all day
    bool uniform = false;           // the offset holds for the whole day
    int32_t local_day = INT32_MIN;  // the local day whose DOS date word is date_word
    int32_t date_word = 0;
  };
  static constexpr size_t kDays = 1 << 16;  // more than the days up to 5,000,000,000 s
  std::unique_ptr<Day[]> days_;
};

}  // namespace kelmot

#endif  // KELMOT_PLATFORM_PLATFORM_H_
