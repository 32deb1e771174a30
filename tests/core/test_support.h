// Shared pieces for the core tests: byte sources over strings, a view that
// records what the user would see, temporary folders and a file system
// that fails on request.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <stdexcept>
#include <sstream>
#include <string>
#include <vector>

#include "conversion/conversion_run.h"
#include "conversion/file.h"
#include "platform/file_system.h"
#include "tests/common/recording_view.h"

namespace quenlow::testing {

// Hands out at most `chunk` bytes per read, so every buffer edge gets hit.
class StringSource : public ByteSource {
 public:
  explicit StringSource(std::string data, size_t chunk = SIZE_MAX)
      : data_(std::move(data)), chunk_(chunk) {}
  size_t ReadSome(char* buf, size_t n) override {
    size_t take = std::min({n, chunk_, data_.size() - pos_});
    std::copy_n(data_.data() + pos_, take, buf);
    pos_ += take;
    return take;
  }

 private:
  std::string data_;
  size_t chunk_;
  size_t pos_ = 0;
};

class StringSink : public ByteSink {
 public:
  void WriteAll(const char* buf, size_t n) override { data.append(buf, n); }
  std::string data;
};

inline std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const std::filesystem::path& p, const std::string& data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << data;
}

class TempDir {
 public:
  TempDir() {
    std::string templ =
        (std::filesystem::temp_directory_path() / "quenlow-test-XXXXXX").string();
    path_ = mkdtemp(templ.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The native file system with faults on request: the Nth call of one
// operation (1-based) fails with `code`, or throws, once or from then on;
// or reads and writes are cut short. It also keeps what was asked of it.
// Each call holds one lock, as a file written from a thread of its own is
// written while others are read.
class FaultyFileSystem : public FileSystem {
 public:
  enum class Op {
    kOpen, kRead, kWrite, kClose, kIdentify, kTruncate, kInspect, kRewind, kSync, kReserve
  };
  enum class Failure { kCode, kThrowAlloc, kThrowOther };
  struct Fault {
    Op op;
    int nth;            // 0: every call
    bool persistent;    // fail every call from the nth on
    int code = 5;       // an I/O error
    // Only calls on files whose path contains this (empty: any file).
    std::string path_part;
    Failure failure = Failure::kCode;
  };
  struct OpenCall {
    std::string path;
    OpenMode mode;
  };
  std::vector<Fault> faults;
  size_t max_chunk = SIZE_MAX;  // short reads and writes
  int64_t disk_room = -1;       // bytes writable before the disk is full
  std::map<Op, int> calls;      // how often each operation was asked for
  std::vector<OpenCall> opens;  // every open asked for, in order
  std::map<std::string, uint64_t> bytes_read;  // by the path each file was opened with

  size_t open_handles() {
    std::lock_guard lock(mutex_);
    return paths_.size();
  }

  int Open(const std::string& path, OpenMode mode, Handle* out) override {
    std::lock_guard lock(mutex_);
    opens.push_back({path, mode});
    if (Hit(Op::kOpen, path)) return code_;
    int rc = Native().Open(path, mode, out);
    if (rc == 0) paths_[*out] = path;
    return rc;
  }
  int Read(Handle h, char* buf, size_t n, size_t* done) override {
    std::lock_guard lock(mutex_);
    *done = 0;
    if (Hit(Op::kRead, paths_[h])) return code_;
    const int rc = Native().Read(h, buf, std::min(n, max_chunk), done);
    bytes_read[paths_[h]] += *done;
    return rc;
  }
  int Write(Handle h, const char* buf, size_t n, size_t* done) override {
    std::lock_guard lock(mutex_);
    *done = 0;
    if (Hit(Op::kWrite, paths_[h])) return code_;
    n = std::min(n, max_chunk);
    if (disk_room >= 0) {
      n = std::min<size_t>(n, static_cast<size_t>(disk_room));
      if (n == 0) return 28;  // ENOSPC
      disk_room -= static_cast<int64_t>(n);
    }
    return Native().Write(h, buf, n, done);
  }
  int Close(Handle h) override {
    std::lock_guard lock(mutex_);
    bool fail = false;
    try {
      fail = Hit(Op::kClose, paths_[h]);
    } catch (...) {
      Native().Close(h);  // a throwing close still lets go of the file
      paths_.erase(h);
      throw;
    }
    int rc = Native().Close(h);  // the handle is gone either way
    paths_.erase(h);
    return fail ? code_ : rc;
  }
  int Identify(Handle h, FileIdentity* out) override {
    std::lock_guard lock(mutex_);
    if (Hit(Op::kIdentify, paths_[h])) return code_;
    return Native().Identify(h, out);
  }
  int Truncate(Handle h) override {
    std::lock_guard lock(mutex_);
    if (Hit(Op::kTruncate, paths_[h])) return code_;
    return Native().Truncate(h);
  }
  int Inspect(Handle h, FileFacts* out) override {
    std::lock_guard lock(mutex_);
    if (Hit(Op::kInspect, paths_[h])) return code_;
    return Native().Inspect(h, out);
  }
  int Rewind(Handle h) override {
    std::lock_guard lock(mutex_);
    if (Hit(Op::kRewind, paths_[h])) return code_;
    return Native().Rewind(h);
  }
  int Sync(Handle h) override {
    std::lock_guard lock(mutex_);
    if (Hit(Op::kSync, paths_[h])) return code_;
    return Native().Sync(h);
  }
  int Remove(const std::string& path) override { return Native().Remove(path); }
  // What only a store shared by writers asks for, untouched by faults.
  int ReadAt(Handle h, uint64_t offset, char* buf, size_t n, size_t* done) override {
    return Native().ReadAt(h, offset, buf, n, done);
  }
  int Cut(Handle h, uint64_t size) override { return Native().Cut(h, size); }
  int Reserve(Handle h, uint64_t size) override {
    std::lock_guard lock(mutex_);
    if (Hit(Op::kReserve, paths_[h])) return code_;
    return Native().Reserve(h, size);
  }
  int Lock(Handle h, uint64_t at, LockKind kind, bool wait) override {
    return Native().Lock(h, at, kind, wait);
  }
  int MakeFolders(const std::string& path) override { return Native().MakeFolders(path); }

 private:
  bool Hit(Op op, const std::string& path) {
    ++calls[op];
    for (const Fault& f : faults) {
      if (f.op != op || path.find(f.path_part) == std::string::npos) continue;
      int count = ++counts_[&f - faults.data()];
      if (f.nth == 0 || count == f.nth || (f.persistent && count > f.nth)) {
        if (f.failure == Failure::kThrowAlloc) throw std::bad_alloc();
        if (f.failure == Failure::kThrowOther) throw std::runtime_error("Disk driver fault");
        code_ = f.code;
        return true;
      }
    }
    return false;
  }

  std::map<Handle, std::string> paths_;
  std::map<size_t, int> counts_;
  int code_ = 0;
  std::mutex mutex_;
};

}  // namespace quenlow::testing
