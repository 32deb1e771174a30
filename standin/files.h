// The stand-in's only access to files: the store's log opened once, locked,
// appended to in whole writes, read back in pieces and synced. Everything
// the store does with the disk goes through LogFile, so it can move onto
// the platform's file layer in one place. Paths are UTF-8 throughout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace quenlow::standin::files {

// An environment variable as UTF-8; empty when unset.
std::string GetEnv(const char* name);

bool MakeFolders(const std::string& folder, std::string* error);

// How many Syncs have succeeded in this process, so that tests can see
// that the setting asking for them is honoured without timing the disk.
uint64_t SyncCount();

// One open log. Its locks live on bytes far past any data (Windows locks
// bar reads and writes of the bytes they cover): the write lock, which
// every append takes and a reader takes shared to see only whole records;
// beside it a mark that whoever waits for the write lock sets, so that a
// writer keeping it across appends can see it is wanted; and the hold,
// which a session keeps shared for as long as it may write and which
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
  bool is_open() const { return fd_ >= 0; }
  void Close();

  bool Lock(bool exclusive, std::string* error);
  void Unlock();
  // True when another open file waits for the write lock this one holds.
  bool Wanted();
  // Waits for the hold, or with `wait` false gives up at once (*taken false).
  bool Hold(bool exclusive, bool wait, bool* taken, std::string* error);
  void ReleaseHold();

  bool Size(uint64_t* size, std::string* error) const;
  // One write at the end; loops only if the system took a part.
  bool Append(std::string_view bytes, std::string* error);
  bool Truncate(uint64_t size, std::string* error);
  // Up to `size` bytes at `offset`; *got 0 at the end.
  bool ReadAt(uint64_t offset, char* buffer, size_t size, size_t* got, std::string* error);
  // Until what was written is on the disk itself (fsync; FlushFileBuffers).
  bool Sync(std::string* error);

 private:
  bool SetLock(uint64_t at, int kind, bool wait, bool* taken, std::string* error);
  int fd_ = -1;
};

}  // namespace quenlow::standin::files
