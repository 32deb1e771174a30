// Where the stand-in keeps what its objects store: in the log on disk, with
// a journal of every call, or in memory only. The choice is made once per
// configuration, so the objects never ask which one they are talking to.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "groupware/dispatch.h"
#include "standin/store.h"

namespace quenlow::standin {

// One call as the journal keeps it (the record layout is in log_format.h).
struct CallRecord {
  const char* object = "";
  std::u16string_view member;  // as the client spelt it
  gw::CallKind kind = gw::CallKind::kCall;
  std::span<const gw::WireArg> args;
  CallOutcome outcome = CallOutcome::kOk;
  std::string_view description;
};

class Backend {
 public:
  virtual ~Backend() = default;

  // Login: makes the store usable, takes in what other sessions and
  // processes have added since this one last looked, and holds the store
  // (no reset empties it) until each Enter and Retain has its Release.
  virtual bool Enter(std::string* why) = 0;
  // Books and entries handed out hold the store as their session does.
  virtual void Retain() = 0;
  virtual void Release() = 0;

  // Both decide from the store as it stands at the call, other processes'
  // books included. Each mutation journals `call` (the call that asks for
  // it, as it will have succeeded) with the data, which are its arguments,
  // so that a crash never keeps one without the other. On failure nothing of
  // either is kept, but for a write the disk did not confirm (with sync),
  // which may stay.
  virtual bool FindBook(std::u16string_view name, uint64_t* book, bool* found,
                        std::string* why) = 0;
  enum class Added { kDone, kExists, kFailed };
  virtual Added AddBook(const CallRecord& call, std::u16string_view name, uint64_t* book,
                        std::string* why) = 0;
  virtual bool AddEntry(const CallRecord& call, uint64_t book, std::u16string_view display_name,
                        std::u16string_view second, uint64_t* entry, std::string* why) = 0;
  virtual bool AddField(const CallRecord& call, uint64_t entry, std::u16string_view name,
                        int32_t type, std::u16string_view value, std::string* why) = 0;

  // A call that stores nothing: a read, a refusal, an unknown name.
  virtual void Journal(const CallRecord& call) = 0;
  // Puts journal records still buffered on disk.
  virtual void Flush() = 0;

  // The store as JSON (DumpJson), as a fresh load would see it.
  virtual std::string Dump() = 0;
  // What is held, where that is cheap to know (zero where it is not).
  virtual StoreCounts Counts() const = 0;
  // The files the store lives in, which nothing else may write.
  virtual std::vector<std::string> Files() const = 0;
};

// The durable store in the folder `home` (already resolved). With `sync`,
// each write is on the disk, not only handed to the system, before the
// call that made it returns.
std::unique_ptr<Backend> NewLogBackend(const std::string& home, bool sync = false);
// Has every durable store of this process leave the write lock it keeps
// between appends, before this thread waits for that lock itself.
void LetGoOfWriteLocks();
// Nothing touches the disk and nothing is journaled. Without
// `keep_values` entries and fields are kept with empty texts (field names
// stay), so that only counts and names remain.
std::unique_ptr<Backend> NewMemoryBackend(bool keep_values = true);

}  // namespace quenlow::standin
