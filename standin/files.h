// The store's log as the stand-in uses it, over the platform's file layer:
// opened once, locked, appended to in whole writes, read back in pieces
// and synced. Paths are UTF-8 throughout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace quenlow::standin::files {

// How many Syncs have succeeded in this process, so that tests can see
// that the setting asking for them is honoured without timing the disk.
uint64_t SyncCount();

// One open log. Its locks live on bytes far past any data: the write lock,
// which every append takes and a reader takes shared to see only whole
// records; beside it a mark that whoever waits for the write lock sets, so
// that a writer keeping it across appends can see it is wanted; and the
// hold, which a session keeps shared for as long as it may write and which
// emptying the store must get exclusively. Locks belong to this open file,
// not to the process, so two LogFiles in one process exclude each other as
// two processes do.
class LogFile {
 public:
  LogFile() = default;
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  ~LogFile();

  // For appending (creating the file) or for reading only, where a file
  // that is not there opens as nothing (is_open() false, no error). A path
  // that names something other than a regular file is refused at once,
  // without waiting on a pipe or device.
  bool Open(const std::string& path, bool for_writing, std::string* error);
  bool is_open() const { return open_; }
  void Close();

  bool Lock(bool exclusive, std::string* error);
  void Unlock();
  // True when another open file waits for the write lock this one holds.
  bool Wanted();
  // Waits for the hold, or with `wait` false gives up at once (*taken false).
  bool Hold(bool exclusive, bool wait, bool* taken, std::string* error);
  void ReleaseHold();

  bool Size(uint64_t* size, std::string* error) const;
  // At the end, in one write unless the system takes a part.
  bool Append(std::string_view bytes, std::string* error);
  bool Truncate(uint64_t size, std::string* error);
  // Up to `size` bytes at `offset`; *got 0 at the end.
  bool ReadAt(uint64_t offset, char* buffer, size_t size, size_t* got, std::string* error);
  // Until what was written is on the disk itself.
  bool Sync(std::string* error);

 private:
  bool SetLock(uint64_t at, FileSystem::LockKind kind, bool wait, bool* taken,
               std::string* error);
  FileSystem& fs_ = FileSystem::Native();
  FileSystem::Handle handle_ = 0;
  bool open_ = false;
};

}  // namespace quenlow::standin::files
