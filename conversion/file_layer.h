// Files as the conversion sees them: operations never throw; a failure
// stores a status code that stays until it is read (reading resets it), so
// a failure in the middle of the pass is reported by the next check.
// All system access goes through FileSystem, which tests replace to inject
// faults at any open, read, write or close.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quenlow {

// Codes beside the system's own error numbers.
inline constexpr int kStatusOk = 0;
inline constexpr int kStatusShortWrite = 101;
inline constexpr int kStatusNotOpen = 103;
// A folder, a pipe or a device where a file was expected: Quenlow reads and
// writes only ordinary files, so a pipe can neither hang a run nor pass for
// an empty export.
inline constexpr int kStatusNotAFile = 104;
// The file a writer asked for is one it must never touch (WriteGuard).
inline constexpr int kStatusProtected = 105;
// A file asked to be made new exists already.
inline constexpr int kStatusExists = 106;

// The words for a status code: the system's own for its codes. UTF-8.
std::string StatusText(int code);
// The system's words for one of its codes (the native side's).
std::string SystemStatusText(int code);

class FileStatus {
 public:
  void Fail(int code) { code_ = code; }
  // Returns the stored code and resets it to success.
  int Take() {
    int code = code_;
    code_ = kStatusOk;
    return code;
  }
  int Peek() const { return code_; }

 private:
  int code_ = kStatusOk;
};

// Which file an open handle reaches, whatever path was used to reach it:
// the device and inode on POSIX, the volume serial number and file index on
// Windows. Two names compare equal here exactly when they are one file.
struct FileIdentity {
  uint64_t volume = 0;
  uint64_t file = 0;
  bool operator==(const FileIdentity&) const = default;
};

// What each file Quenlow touches is to the run, for the guard and for the
// messages that name it.
enum class FileRole { kExport, kCleanedCopy, kReport, kStore };
const char* RoleName(FileRole role);

// A writer that was turned away: the file it asked for, and what that file
// is to the run.
struct Refusal {
  std::string path;
  FileRole writer = FileRole::kCleanedCopy;
  std::string protected_path;
  FileRole protected_role = FileRole::kExport;
};
// "Quenlow will not write the report at X: that is the export at Y." and
// the like, for the user.
std::string RefusalText(const Refusal& refusal);

class WriteGuard;

// The system seam. Paths are UTF-8; handles are opaque. Each call returns 0
// or a system error code.
class FileSystem {
 public:
  enum class OpenMode {
    kReadShared,     // read only, others may read and write
    // Open or create, read/write, others may read and write. What the file
    // holds stays until Truncate: nothing is emptied before the caller has
    // seen which file it got.
    kReadWriteKeep,
    kReadDenyWrite,  // read only, others may read but not write
    // Create a file that does not exist yet, read/write, others may read
    // and write; kStatusExists when there is one.
    kCreateNew,
    // An existing file, read/write, every write at its end whatever the
    // position; others may read and write. Nothing is created.
    kAppendExisting,
  };
  using Handle = intptr_t;

  virtual ~FileSystem() = default;
  // Opens only ordinary files: anything else fails with kStatusNotAFile,
  // without waiting for a pipe's other end.
  virtual int Open(const std::string& path, OpenMode mode, Handle* out) = 0;
  // *done may fall short of n; 0 bytes with 0 returned means end of file.
  virtual int Read(Handle h, char* buf, size_t n, size_t* done) = 0;
  virtual int Write(Handle h, const char* buf, size_t n, size_t* done) = 0;
  virtual int Close(Handle h) = 0;
  virtual int Identify(Handle h, FileIdentity* out) = 0;
  // Empties the open file and puts its position at the start.
  virtual int Truncate(Handle h) = 0;
  // Deletes a file that is not open.
  virtual int Remove(const std::string& path) = 0;

  static FileSystem& Native();
};

// Something bytes can be pulled from, a block at a time; files and test
// strings both are.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Returns the number of bytes placed in buf, possibly fewer than n;
  // 0 means no more.
  virtual size_t ReadSome(char* buf, size_t n) = 0;
};

// A source that shows each block it hands on to a watcher first, so that
// one read of a file serves two readers.
template <class Watch>
class WatchedSource : public ByteSource {
 public:
  WatchedSource(ByteSource& source, Watch watch) : source_(source), watch_(std::move(watch)) {}
  size_t ReadSome(char* buf, size_t n) override {
    const size_t got = source_.ReadSome(buf, n);
    if (got > 0) watch_(std::string_view(buf, got));
    return got;
  }

 private:
  ByteSource& source_;
  Watch watch_;
};

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void WriteAll(const char* buf, size_t n) = 0;
};

// What a file open for reading and one open for writing both keep: the
// handle, whether it is open, and the status every failure goes to. Either
// kind closes what it holds when it goes, without a second failure.
class OpenedFile {
 public:
  OpenedFile(const OpenedFile&) = delete;
  OpenedFile& operator=(const OpenedFile&) = delete;

  bool is_open() const { return open_; }
  // False, with the code stored, when the file is not open or the system
  // cannot tell.
  bool Identify(FileIdentity* out);

 protected:
  OpenedFile(FileSystem& fs, FileStatus& status) : fs_(fs), status_(status) {}
  ~OpenedFile();

  // Opens `path`; the system's code, also stored when it is a failure
  // unless `quiet` (a caller that tries another way first).
  int OpenHandle(const std::string& path, FileSystem::OpenMode mode, bool quiet = false);
  // True when open; otherwise kStatusNotOpen is stored.
  bool CheckOpen();
  // Closes the handle, storing a failure.
  void CloseHandle();
  // Closes the handle without a word: for a file given up just after it
  // was opened, whose own failure is the one to report.
  void DropHandle();
  void Fail(int code) { status_.Fail(code); }

  FileSystem& fs_;
  FileStatus& status_;
  FileSystem::Handle handle_ = 0;

 private:
  bool open_ = false;
};

// A file opened for reading; read failures are stored in the status and
// make the file look ended.
class InputFile : public OpenedFile, public ByteSource {
 public:
  InputFile(FileSystem& fs, FileStatus& status) : OpenedFile(fs, status) {}

  bool Open(const std::string& path, FileSystem::OpenMode mode);
  size_t ReadSome(char* buf, size_t n) override;
  void Close();

 private:
  bool failed_ = false;
};

// A file opened for writing through a block buffer; a failed or short write
// stores its code and the rest of that block is dropped, as a byte-stream
// file would skip each failed byte and go on.
class OutputFile : public OpenedFile, public ByteSink {
 public:
  static constexpr size_t kBufferSize = 1 << 18;
  OutputFile(FileSystem& fs, FileStatus& status) : OpenedFile(fs, status) {}
  ~OutputFile() override;

  // What an opened file starts from: emptied (made new where there is
  // none), or as it is, with every write going to its end (it must exist).
  enum class Start { kEmpty, kAppend };
  // The one way Quenlow opens a file for writing: refused, with
  // kStatusProtected stored and `refusal` filled in, when the file is one
  // `guard` keeps from a writer of this role; otherwise opened (or created),
  // then emptied unless appended to. The guard is asked before anything is
  // created or emptied and again through the opened handle, so no other
  // name, link or swap of the file gets past it; a file made only to be
  // refused is removed again.
  bool Create(const std::string& path, const WriteGuard& guard, FileRole role,
              Refusal* refusal = nullptr, Start start = Start::kEmpty);
  void WriteAll(const char* buf, size_t n) override;
  // Hands what is buffered to the system; false when that or any write
  // before it failed since the last Flush (the code stays in the status).
  bool Flush();
  void Close();

 private:
  bool Truncate();
  void WriteThrough(const char* p, size_t n);

  std::vector<char> buffer_;
  bool write_failed_ = false;
};

// The files a writer must never touch, compared by identity (device and
// inode, volume serial and file index), so that another spelling of a
// path, a link, a short name or a "..": all reach the same file and are
// all caught. A writer is never kept from files of its own role: the pass
// writes the cleaned copy, which every other writer must leave alone.
class WriteGuard {
 public:
  explicit WriteGuard(FileSystem& fs) : fs_(fs) {}

  // A file known by its open handle's identity.
  void Protect(FileRole role, const FileIdentity& id, std::string path);
  // A file known by its path, looked up at every check: one that does not
  // exist yet (the cleaned copy before the pass) is caught once it does.
  void ProtectPath(FileRole role, std::string path);
  // Drops every file of a role, for a new run of the same front-end.
  void Forget(FileRole role);

  // The protected file `id` is, as seen by a writer of `writer`'s role, or
  // false. Files that cannot be looked up do not exist for this purpose.
  bool Find(const FileIdentity& id, FileRole writer, Refusal* hit) const;
  // The same for a path that may not exist yet; false when it does not.
  bool FindPath(const std::string& path, FileRole writer, Refusal* hit) const;
  // The identity of the file at `path`, without changing it; false when
  // there is none (or it is no ordinary file).
  bool IdentifyPath(const std::string& path, FileIdentity* out) const;

 private:
  struct Entry {
    FileRole role;
    bool by_identity;
    FileIdentity id;
    std::string path;
  };
  FileSystem& fs_;
  std::vector<Entry> entries_;
};

// A folder of the caller's own: made anew, with a name nobody could have
// prepared, readable by its owner alone; never one that existed before.
// False, with the system's code in *code, when none could be made.
bool MakePrivateFolder(const std::string& parent, const std::string& prefix, std::string* out,
                       int* code);

// Windows paths know backslashes and drive colons beside the slash.
enum class PathStyle { kWindows, kPosix };
#ifdef _WIN32
inline constexpr PathStyle kNativePathStyle = PathStyle::kWindows;
#else
inline constexpr PathStyle kNativePathStyle = PathStyle::kPosix;
#endif

// The directory part of a path: everything before the last separator or
// drive colon, keeping a final separator only where it is a root's (after a
// drive colon, another separator, or at the very start).
std::string DirectoryPart(std::string_view path, PathStyle style = kNativePathStyle);

// Where the cleaned copy goes: beside the export, or in the current folder
// when the path has no folder part.
std::string CleanedCopyPath(std::string_view export_path,
                            PathStyle style = kNativePathStyle);

inline constexpr char kCleanedCopyName[] = "zmcnvt.cvt";

#ifdef _WIN32
// The form of a path that the system takes at any length: full, and with
// the \\?\ (or \\?\UNC\) prefix.
std::wstring ExtendedLengthPath(std::wstring_view path);
#endif

}  // namespace quenlow
