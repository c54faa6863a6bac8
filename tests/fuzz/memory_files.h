// Fuzzer support: a platform whose whole files (OpenRead, NewAtomicFile) live
// in memory, so that a fuzz input can be read and written back without touching
// the disk. Every other call goes to the real backend; the fuzz targets make
// none.
#ifndef KELMOT_TESTS_FUZZ_MEMORY_FILES_H_
#define KELMOT_TESTS_FUZZ_MEMORY_FILES_H_

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "support/fault_platform.h"

namespace kelmot::fuzz {

class MemoryFiles : public test::FaultPlatform {
 public:
  std::map<std::string, std::string> files;
  // The most a read returns; 0: each read returns a small, varying amount, so
  // that lines straddle the reads.
  size_t read_piece = 0;

  bool FileExists(const std::string& path) override { return files.count(path) != 0; }
  bool PathExists(const std::string& path) override { return files.count(path) != 0; }
  int GetFileData(const std::string& path, FileData* data) override {
    auto it = files.find(path);
    if (it == files.end()) return Code(ErrorKind::kNotFound);
    *data = FileData{0, static_cast<int32_t>(it->second.size()), kAttrArchive};
    return 0;
  }
  int AppendToFile(const std::string&, std::string_view, bool) override { return 0; }

  std::unique_ptr<SequentialFile> OpenRead(const std::string& path, int* error) override {
    auto it = files.find(path);
    if (it == files.end()) {
      *error = Code(ErrorKind::kNotFound);
      return nullptr;
    }
    return std::make_unique<Reader>(it->second, read_piece);
  }

  std::unique_ptr<WritableFile> NewAtomicFile(const std::string& path, int*) override {
    return std::make_unique<Writer>(this, path);
  }

 private:
  class Reader : public SequentialFile {
   public:
    Reader(std::string_view data, size_t piece) : data_(data), piece_(piece) {}
    long Read(char* buf, size_t n, int*) override {
      size_t most = piece_ != 0 ? piece_ : size_t{1} + (calls_++ * 7) % 61;
      size_t piece = std::min({n, data_.size(), most});
      std::memcpy(buf, data_.data(), piece);
      data_.remove_prefix(piece);
      return static_cast<long>(piece);
    }

   private:
    std::string_view data_;
    size_t piece_;
    size_t calls_ = 0;
  };

  class Writer : public WritableFile {
   public:
    Writer(MemoryFiles* owner, std::string path) : owner_(owner), path_(std::move(path)) {}
    int Append(std::string_view data) override {
      text_.append(data);
      return 0;
    }
    int Commit() override {
      owner_->files[path_] = std::move(text_);
      return 0;
    }

   private:
    MemoryFiles* owner_;
    std::string path_;
    std::string text_;
  };
};

// The platform of a fuzz target: one MemoryFiles, installed on first use and
// kept for the whole process.
inline MemoryFiles& InstalledMemoryFiles() {
  static MemoryFiles* files = [] {
    auto* platform = new MemoryFiles;
    SetPlatform(platform);
    return platform;
  }();
  return *files;
}

}  // namespace kelmot::fuzz

#endif  // KELMOT_TESTS_FUZZ_MEMORY_FILES_H_
