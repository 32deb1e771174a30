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
#include <vector>

namespace quenlow {

// Codes beside the system's own error numbers.
inline constexpr int kStatusOk = 0;
inline constexpr int kStatusShortWrite = 101;
inline constexpr int kStatusNotOpen = 103;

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
  };
  using Handle = intptr_t;

  virtual ~FileSystem() = default;
  virtual int Open(const std::string& path, OpenMode mode, Handle* out) = 0;
  // *done may fall short of n; 0 bytes with 0 returned means end of file.
  virtual int Read(Handle h, char* buf, size_t n, size_t* done) = 0;
  virtual int Write(Handle h, const char* buf, size_t n, size_t* done) = 0;
  virtual int Close(Handle h) = 0;
  virtual int Identify(Handle h, FileIdentity* out) = 0;
  // Empties the open file and puts its position at the start.
  virtual int Truncate(Handle h) = 0;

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

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void WriteAll(const char* buf, size_t n) = 0;
};

// A file opened for reading; read failures are stored in the status and
// make the file look ended.
class InputFile : public ByteSource {
 public:
  InputFile(FileSystem& fs, FileStatus& status) : fs_(fs), status_(status) {}
  ~InputFile() override;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  bool Open(const std::string& path, FileSystem::OpenMode mode);
  bool is_open() const { return open_; }
  size_t ReadSome(char* buf, size_t n) override;
  void Close();
  // False, with the code stored, when the system cannot tell.
  bool Identify(FileIdentity* out);

 private:
  FileSystem& fs_;
  FileStatus& status_;
  FileSystem::Handle handle_ = 0;
  bool open_ = false;
  bool failed_ = false;
};

// A file opened for writing through a block buffer; a failed or short write
// stores its code and the rest of that block is dropped, as a byte-stream
// file would skip each failed byte and go on.
class OutputFile : public ByteSink {
 public:
  static constexpr size_t kBufferSize = 1 << 18;
  OutputFile(FileSystem& fs, FileStatus& status) : fs_(fs), status_(status) {}
  ~OutputFile() override;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Opens or creates the file, then empties it.
  bool Create(const std::string& path);
  // Opens or creates the file and leaves what it holds; Truncate empties it
  // through the same handle once the caller knows it may.
  bool OpenKeeping(const std::string& path);
  bool Identify(FileIdentity* out);
  bool Truncate();
  bool is_open() const { return open_; }
  void WriteAll(const char* buf, size_t n) override;
  void Close();

 private:
  void Flush();
  void WriteThrough(const char* p, size_t n);

  FileSystem& fs_;
  FileStatus& status_;
  FileSystem::Handle handle_ = 0;
  bool open_ = false;
  std::vector<char> buffer_;
};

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
