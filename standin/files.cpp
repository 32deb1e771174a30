/*
 * Wraps one handle of the platform's file layer as the store's log and turns status codes into
 * error text for the caller. Locks go through SetLock on one of three marker offsets, so the write
 * lock, the hold and the waiting mark stay apart. Lock sets the waiting mark before it blocks, and
 * Wanted, asked by the owner of the write lock, probes that mark. The methods that read, append,
 * cut and sync neither check that the file is open nor take a lock, so the caller sees to both
 * first.
 */
#include "standin/files.h"

#include <atomic>

#include "platform/file_status.h"

namespace quenlow::standin::files {
namespace {

std::atomic<uint64_t> g_syncs{0};

// Far past any log, so no data byte is ever under a lock.
constexpr uint64_t kWriteLockAt = uint64_t{1} << 62;
constexpr uint64_t kHoldAt = kWriteLockAt + 1;
constexpr uint64_t kWaitingAt = kWriteLockAt + 2;

using LockKind = FileSystem::LockKind;

}  // namespace

// A bare count that orders no other data, so relaxed access is enough.
uint64_t SyncCount() { return g_syncs.load(std::memory_order_relaxed); }

LogFile::~LogFile() { Close(); }

void LogFile::Close() {
  // Open runs this before each opening and the destructor runs it last; the flag keeps a handle
  // from being closed twice.
  if (!open_) return;
  fs_.Close(handle_);
  open_ = false;
}

bool LogFile::Open(const std::string& path, bool for_writing, std::string* error) {
  Close();
  const int code = fs_.Open(path,
                            for_writing ? FileSystem::OpenMode::kAppendShared
                                        : FileSystem::OpenMode::kReadShared,
                            &handle_);
  if (code == kStatusOk) {
    open_ = true;
    return true;
  }
  if (!for_writing && IsMissing(code)) return true;  // nothing stored yet
  *error = StatusText(code);
  return false;
}

// True with *taken set means the lock was got, true with *taken false that it was busy and `wait`
// was off, and false that it failed. Unlocking ignores its status and returns true, so only there
// may `error` be null.
bool LogFile::SetLock(uint64_t at, LockKind kind, bool wait, bool* taken, std::string* error) {
  if (taken) *taken = false;
  const int code = fs_.Lock(handle_, at, kind, wait);
  if (kind == LockKind::kUnlock) return true;
  if (code == kStatusInUse && !wait) return true;
  if (code != kStatusOk) {
    *error = "cannot lock it: " + StatusText(code);
    return false;
  }
  if (taken) *taken = true;
  return true;
}

bool LogFile::Lock(bool exclusive, std::string* error) {
  // Marked as waiting, shared so that any number may wait, until the lock
  // is there.
  if (!SetLock(kWaitingAt, LockKind::kShared, true, nullptr, error)) return false;
  const bool ok = SetLock(kWriteLockAt, exclusive ? LockKind::kExclusive : LockKind::kShared,
                          true, nullptr, error);
  // Taken off whether or not the lock was got; left behind, it would make the holder's Wanted say
  // yes for as long as this file stays open.
  SetLock(kWaitingAt, LockKind::kUnlock, true, nullptr, nullptr);
  return ok;
}

// Waiters hold the mark shared, so getting it exclusively shows that nobody waits, and it is given
// back at once. A failed probe counts as wanted, so a keeper lets go rather than hold on blindly.
bool LogFile::Wanted() {
  bool alone = false;
  std::string ignored;
  if (!SetLock(kWaitingAt, LockKind::kExclusive, false, &alone, &ignored)) return true;
  if (alone) SetLock(kWaitingAt, LockKind::kUnlock, true, nullptr, nullptr);
  return !alone;
}

void LogFile::Unlock() { SetLock(kWriteLockAt, LockKind::kUnlock, true, nullptr, nullptr); }

bool LogFile::Hold(bool exclusive, bool wait, bool* taken, std::string* error) {
  bool got = false;
  if (!SetLock(kHoldAt, exclusive ? LockKind::kExclusive : LockKind::kShared, wait, &got,
               error)) {
    return false;
  }
  if (taken) *taken = got;
  return true;
}

void LogFile::ReleaseHold() { SetLock(kHoldAt, LockKind::kUnlock, true, nullptr, nullptr); }

bool LogFile::Size(uint64_t* size, std::string* error) const {
  FileFacts facts;
  if (const int code = fs_.Inspect(handle_, &facts); code != kStatusOk) {
    *error = StatusText(code);
    return false;
  }
  *size = facts.size;
  return true;
}

// A partial write is continued with the rest. One that succeeds with no bytes is an error, or the
// loop would never end. After a failure some of the bytes may already be in the file, and cutting
// them off is left to the caller.
bool LogFile::Append(std::string_view bytes, std::string* error) {
  while (!bytes.empty()) {
    size_t done = 0;
    const int code = fs_.Write(handle_, bytes.data(), bytes.size(), &done);
    if (code != kStatusOk || done == 0) {
      *error = StatusText(code != kStatusOk ? code : kStatusShortWrite);
      return false;
    }
    bytes.remove_prefix(done);
  }
  return true;
}

bool LogFile::Truncate(uint64_t size, std::string* error) {
  if (const int code = fs_.Cut(handle_, size); code != kStatusOk) {
    *error = StatusText(code);
    return false;
  }
  return true;
}

bool LogFile::ReadAt(uint64_t offset, char* buffer, size_t size, size_t* got,
                     std::string* error) {
  if (const int code = fs_.ReadAt(handle_, offset, buffer, size, got); code != kStatusOk) {
    *error = StatusText(code);
    return false;
  }
  return true;
}

bool LogFile::Sync(std::string* error) {
  if (const int code = fs_.Sync(handle_); code != kStatusOk) {
    *error = "the disk did not confirm the write (" + StatusText(code) + ")";
    return false;
  }
  g_syncs.fetch_add(1, std::memory_order_relaxed);
  return true;
}

}  // namespace quenlow::standin::files
