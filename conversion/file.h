// Files as the conversion reads and writes them: buffered, over the
// FileSystem seam, with every failure stored in a FileStatus.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "conversion/file_guard.h"
#include "conversion/background_writer.h"
#include "platform/file_system.h"

namespace quenlow {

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
  // How long the file is now, or 0 when the system cannot tell; nothing is
  // stored, as for a caller that only wants a hint.
  uint64_t SizeHint();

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
  // A block from the handle's position; a failed read is stored and makes
  // the file look ended until it is opened again.
  size_t ReadHandle(char* buf, size_t n);
  void Fail(int code) { status_.Fail(code); }

  FileSystem& fs_;
  FileStatus& status_;
  FileSystem::Handle handle_ = 0;
  bool read_failed_ = false;

 private:
  bool open_ = false;
};

// A file opened for reading; read failures are stored in the status and
// make the file look ended.
class InputFile : public OpenedFile, public ByteSource {
 public:
  InputFile(FileSystem& fs, FileStatus& status) : OpenedFile(fs, status) {}

  bool Open(const std::string& path, FileSystem::OpenMode mode);
  size_t ReadSome(char* buf, size_t n) override { return ReadHandle(buf, n); }
  void Close();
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
  // none); new, never one that exists; or as it is, with every write going
  // to its end (it must exist).
  enum class Start { kEmpty, kNew, kAppend };
  // The one way Quenlow opens a file for writing, and where the rules of
  // what a run may write live. Refused, with kStatusProtected stored and
  // `refusal` filled in, when the file is
  //   - one `guard` keeps from a writer of this role,
  //   - a symbolic link, junction or reparse point (dangling or not),
  //   - a file with more than one name (a hard link),
  //   - held by another writer (another run in the same folder), or
  //   - there already, for Start::kNew;
  // otherwise opened (or created), held for this writer alone until it is
  // closed, then emptied where it had anything in it, unless appended to.
  // Every check comes before anything is created or emptied, and the
  // guard's again through the opened handle, so no other name, link or
  // swap of the file gets past it; a file made only to be refused is
  // removed again, and nothing else ever is.
  bool Create(const std::string& path, const WriteGuard& guard, FileRole role,
              WriteRefusal* refusal = nullptr, Start start = Start::kEmpty);
  // Whether Create would refuse `path` to a writer of `role` as it stands
  // (a protected file, a link, a second name, a file another writer
  // holds), found without creating, emptying or writing anything: for a
  // caller that must turn the user away before it starts work of its own.
  // Create asks it all again as it opens the file, which may have changed.
  static bool WouldRefuse(FileSystem& fs, const std::string& path, const WriteGuard& guard,
                          FileRole role, WriteRefusal* refusal);
  // Has room laid out on the disk for the file to reach `size` bytes, for
  // a writer that knows about how much is coming; a hint only: nothing
  // fails for it. Room not used is given back at Close or ReadBack.
  void Reserve(uint64_t size);
  // From now on the file is written from a thread of its own, in pieces of
  // kBehindSize, while the caller goes on: for a long file written from
  // start to end in one go. A failed write is then stored at the next
  // piece, Flush or Close, not at once; where no thread can be had, the
  // file is written as before.
  void WriteBehind();
  static constexpr size_t kBehindSize = kBufferSize * 4;
  void WriteAll(const char* buf, size_t n) override;
  // Hands what is buffered to the system; false when that or any write
  // before it failed since the last Flush (the code stays in the status).
  bool Flush();
  // Flush, then returns once the file's data is on the disk itself: what
  // a power cut must not take back.
  bool Sync();
  void Close();

 protected:
  void WriteThrough(const char* p, size_t n);
  // Waits for what was handed to the thread that writes, if there is one,
  // and stores how it went.
  void WaitBehind();
  // Gives back the room Reserve laid out past the file's end.
  void GiveBackRoom();

 private:
  bool Truncate();
  void HandBehind();
  void Collect(const BackgroundWriter::Result& result);
  // Stores the code of a write that failed; Flush reports it.
  void WriteFailed(int code);

  std::vector<char> buffer_;
  std::unique_ptr<BackgroundWriter> behind_;
  bool reserved_ = false;  // room laid out past what is written
  bool write_failed_ = false;
  uint64_t written_ = 0;  // bytes handed to the system since the open
};

// The one file a run writes and then reads back, the cleaned copy: written
// through the handle that made it, then read from its start through the
// same handle, so nobody can empty or rewrite it between the two (the name
// is never opened again, and the handle holds it against other writers).
class OwnedCopy : public OutputFile, public ByteSource {
 public:
  OwnedCopy(FileSystem& fs, FileStatus& status) : OutputFile(fs, status) {}

  // After the last write: hands it all to the system and turns to reading
  // from the start. False, with the code stored, when that fails.
  bool ReadBack();
  size_t ReadSome(char* buf, size_t n) override;

 private:
  bool reading_ = false;
};

}  // namespace quenlow
