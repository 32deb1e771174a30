// The file primitive: the one seam through which every file is opened,
// read, written and closed. It states what the system did and nothing of
// what a caller may do with which file; tests replace it to inject faults
// at any call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/file_status.h"

namespace quenlow {

// Which file an open handle reaches, whatever path was used to reach it:
// the device and inode on POSIX, the volume serial number and file index on
// Windows. Two names compare equal here exactly when they are one file.
struct FileIdentity {
  uint64_t volume = 0;
  uint64_t file = 0;
  bool operator==(const FileIdentity&) const = default;
};

// What an open file is beyond its identity.
struct FileFacts {
  uint64_t links = 1;  // names the file has (hard links)
  uint64_t size = 0;   // bytes
};

// Paths are UTF-8; handles are opaque. Each call returns 0 or a system
// error code. Calls may come from two threads at once, each on its own
// handle: a file written from a thread of its own is written while its
// writer goes on reading another.
//
// Every mode that writes holds the file for its handle alone: while it is
// open no other handle of any process can open it to write (a share mode
// denying writes on Windows; on POSIX an exclusive flock taken before the
// open returns, which every other writer through this seam asks for too).
// A writer that finds the file held gets kStatusInUse and has changed
// nothing. A writing mode also reaches the name itself, never what a
// symbolic link or reparse point there points to: such a name fails with
// kStatusLink, dangling or not.
class FileSystem {
 public:
  enum class OpenMode {
    kReadShared,     // read only, others may read and write
    // Open or create, read/write. What the file holds stays until
    // Truncate: nothing is emptied before the caller has seen which file
    // it got.
    kReadWriteKeep,
    kReadDenyWrite,  // read only, others may read but not write
    // Create a file that does not exist yet, read/write; kStatusExists
    // when there is one.
    kCreateNew,
    // An existing file, read/write, every write at its end whatever the
    // position. Nothing is created.
    kAppendExisting,
    // Open or create, read/write, every write at its end; the one writing
    // mode that does not hold the file, for a file whose writers share it
    // and agree among themselves through Lock.
    kAppendShared,
  };
  enum class LockKind { kUnlock, kShared, kExclusive };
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
  virtual int Inspect(Handle h, FileFacts* out) = 0;
  // Empties the open file and puts its position at the start.
  virtual int Truncate(Handle h) = 0;
  // Puts the position at the start, so what was written can be read back
  // through the same handle.
  virtual int Rewind(Handle h) = 0;
  // Returns once what was written is on the disk itself, not only in the
  // system's cache (the data; the file's times may follow later).
  virtual int Sync(Handle h) = 0;
  // Reads at `offset`, whatever the position: as Read otherwise.
  virtual int ReadAt(Handle h, uint64_t offset, char* buf, size_t n, size_t* done) = 0;
  // Shortens the open file to `size` bytes; space laid out past its end
  // (Reserve) is given back with it.
  virtual int Cut(Handle h, uint64_t size) = 0;
  // Lays out room on the disk for the file to grow to `size` bytes without
  // changing what it holds or how long it is. A file written whole into
  // room laid out at once is written faster than one whose every new block
  // the system must place as it comes (ext4's delayed allocation). A
  // failure, also where the system offers no such thing, leaves nothing
  // laid out and changes nothing else.
  virtual int Reserve(Handle h, uint64_t size) = 0;
  // Locks the one byte at `at` for this handle, or lets it go. A lock
  // belongs to the open file, not to the process, so two handles of one
  // process exclude each other as two processes do; closing lets go. As
  // Windows locks bar reads and writes of the bytes they cover, `at` lies
  // past any data. Without `wait`, a lock held elsewhere fails at once
  // with kStatusInUse.
  virtual int Lock(Handle h, uint64_t at, LockKind kind, bool wait) = 0;
  // Makes a folder and those above it that are missing; 0 when it is
  // there, kStatusNotAFile when something else is.
  virtual int MakeFolders(const std::string& path) = 0;
  // Deletes a file that is not open.
  virtual int Remove(const std::string& path) = 0;

  static FileSystem& Native();
};

}  // namespace quenlow
