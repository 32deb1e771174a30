// The durable store: one append-only log shared by every process and
// session (records: log_format.h). Every mutation reaches the file, with
// the journal records before it, in one write under the write lock before
// its call returns, so a crash of either process loses nothing already
// stored: the system holds it. A power cut may still lose what the system
// had not yet put on the disk, unless the store syncs each write
// (ZENMOOR_STANDIN_SYNC=1). Records of calls that store nothing wait in a
// buffer for the next write.
//
// Under the write lock the log's size tells whether anyone else wrote since
// this process last looked; only then is their tail read, so that books
// they made are known before a decision, and a record a dead writer left
// unfinished is cut off before anything is appended after it.
//
// Taking and leaving the lock and asking the size would cost three system
// calls beside each write, more than the write itself, so a writer keeps
// the lock across its appends while they keep coming, and the log cannot
// change under it meanwhile. A keeper thread looks every millisecond and
// lets the lock go once the appends pause that long or another process
// waits for it; the writer lets go itself when a call fails, when buffered
// records go out and when its sessions end.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "common/utf.h"
#include "platform/file_status.h"
#include "platform/file_system.h"
#include "standin/backend.h"
#include "standin/files.h"
#include "standin/log_format.h"

namespace quenlow::standin {
namespace {

// Past this size buffered journal records go out on their own, so a long
// run of reads stays bounded.
constexpr size_t kJournalFlushSize = 1 << 16;

// How often the keeper looks whether the write lock should go: a pause of
// the appends this long, or another waiting.
constexpr std::chrono::milliseconds kLookEvery{1};

class LogBackend;
// Every durable store of this process: a reader here must not wait for a
// write lock its own thread keeps. Never destroyed, as the configured
// server's store ends among the static objects, in no order known here.
std::vector<LogBackend*>& Live() {
  static auto* live = new std::vector<LogBackend*>;
  return *live;
}

class LogBackend final : public Backend {
 public:
  LogBackend(const std::string& home, bool sync) : home_(home), path_(LogPath(home)), sync_(sync) {
    Live().push_back(this);
  }
  ~LogBackend() override {
    Flush();
    LetGo();
    Live().erase(std::find(Live().begin(), Live().end(), this));
  }

  void LetGo() {
    {
      std::lock_guard<std::mutex> guard(lease_);
      if (locked_) file_.Unlock();
      locked_ = false;
    }
    lease_wake_.notify_all();
    if (keeper_.joinable()) keeper_.join();
  }
  LogBackend(const LogBackend&) = delete;
  LogBackend& operator=(const LogBackend&) = delete;

  bool Enter(std::string* why) override {
    if (!OpenFile(why)) return false;
    std::string err;
    if (holders_ == 0) {
      LetGo();
      if (!file_.Hold(false, true, nullptr, &err)) {
        *why = "Cannot use the store \"" + path_ + "\": " + err;
        return false;
      }
      // Unheld, the store may have been emptied and filled again: what was
      // known of it counts for nothing.
      books_.clear();
      known_end_ = 0;
    }
    ++holders_;
    // Read without the write lock, which would stop every writer for the
    // whole of a large log: what lies below the size taken under it is
    // whole and stays, as nobody empties a held store.
    // Only a lock this writer keeps could be in the way of its own look.
    LetGo();
    uint64_t size = 0;
    const bool sized = file_.Lock(false, &err) && file_.Size(&size, &err);
    file_.Unlock();
    if (!sized) {
      *why = "Cannot read the store \"" + path_ + "\": " + err;
      Release();
      return false;
    }
    bool torn = false;
    if (!TakeIn(size, &torn, why)) {
      Release();
      refused_ = true;
      return false;
    }
    refused_ = false;
    if (torn) {
      Note("ends in a record its writer never finished, at byte " + std::to_string(known_end_) +
           "; it is left out");
    }
    return true;
  }

  void Retain() override { ++holders_; }

  void Release() override {
    if (holders_ > 0 && --holders_ == 0) {
      LetGo();
      file_.ReleaseHold();
    }
  }

  bool FindBook(std::u16string_view name, uint64_t* book, bool* found,
                std::string* why) override {
    // Only to see the store as it stands: the journal waits as it would.
    std::string waiting;
    waiting.swap(pending_);
    const bool ok = Commit(0, nullptr, nullptr, why);
    pending_.swap(waiting);
    if (!ok) return false;
    *found = Known(name, book);
    return true;
  }

  Added AddBook(const CallRecord& call, std::u16string_view name, uint64_t* book,
                std::string* why) override {
    const size_t mark = pending_.size();
    logfmt::AppendBookAdded(pending_, call);
    uint64_t start = 0;
    bool exists = false;
    if (!Commit(mark, &start, &name, why, &exists)) return exists ? Added::kExists : Added::kFailed;
    *book = start;
    books_.emplace_back(name, *book);
    return Added::kDone;
  }

  // The call's record is the data's: what it stores is its arguments.
  bool AddEntry(const CallRecord& call, uint64_t book, std::u16string_view,
                std::u16string_view, uint64_t* entry, std::string* why) override {
    const size_t mark = pending_.size();
    logfmt::AppendEntryAdded(pending_, book, call);
    return Commit(mark, entry, nullptr, why);
  }

  bool AddField(const CallRecord& call, uint64_t entry, std::u16string_view, int32_t,
                std::u16string_view, std::string* why) override {
    const size_t mark = pending_.size();
    logfmt::AppendFieldAdded(pending_, entry, call);
    return Commit(mark, nullptr, nullptr, why);
  }

  void Journal(const CallRecord& call) override {
    logfmt::AppendCall(pending_, call);
    if (pending_.size() >= kJournalFlushSize) Flush();
    if (call.outcome != CallOutcome::kOk && call.outcome != CallOutcome::kEmpty) LetGo();
  }

  void Flush() override {
    // A store this session refused to read (damaged, of an earlier format)
    // is left exactly as it was found: its calls are not journaled into it.
    if (refused_) pending_.clear();
    if (!pending_.empty()) {
      std::string why;
      // A session whose Login never got through for another reason still
      // has its calls journaled if the folder can be made at all.
      if (!OpenFile(&why) || !Commit(pending_.size(), nullptr, nullptr, &why)) pending_.clear();
    }
    LetGo();
  }

  std::vector<std::string> Files() const override { return {path_}; }

  std::string Dump() override {
    Flush();
    Store store;
    std::string error;
    if (!LoadStore(home_, &store, nullptr, &error)) return {};
    return DumpJson(store);
  }

  // Counting would mean reading the whole log.
  StoreCounts Counts() const override { return {}; }

 private:
  bool Known(std::u16string_view name, uint64_t* book) const {
    for (const auto& known : books_) {
      if (known.first == name) {
        *book = known.second;
        return true;
      }
    }
    return false;
  }

  void Note(const std::string& what) const {
    std::fprintf(stderr, "note: the store \"%s\" %s\n", path_.c_str(), what.c_str());
  }

  bool OpenFile(std::string* why) {
    if (file_.is_open()) return true;
    std::string err;
    if (const int code = FileSystem::Native().MakeFolders(home_); code != kStatusOk) {
      *why = "Cannot create the store folder \"" + home_ + "\": " + StatusText(code);
      return false;
    }
    if (!file_.Open(path_, true, &err)) {
      *why = "Cannot open the store \"" + path_ + "\" for writing: " + err;
      return false;
    }
    return true;
  }

  // Reads what others appended from known_end_ up to `size`, taking in
  // their books. A damaged record fails it, as at Login.
  bool TakeIn(uint64_t size, bool* torn, std::string* why) {
    *torn = false;
    if (size == known_end_) return true;
    if (size < known_end_) {
      *why = "The store \"" + path_ + "\" was cut short by something else while in use (" +
             std::to_string(size) + " bytes, had " + std::to_string(known_end_) + ")";
      return false;
    }
    logfmt::Reader reader(path_, known_end_, [this](const logfmt::Record& r, std::string*) {
      if (r.kind == logfmt::Record::Kind::kBook) books_.emplace_back(utf::ToUtf16(r.text), r.at);
      return true;
    });
    if (!logfmt::ReadLog(file_, known_end_, size, reader, why)) {
      known_end_ = reader.end();
      return false;
    }
    known_end_ = reader.end();
    *torn = reader.torn();
    return true;
  }

  // Where the last line of a log nobody has taken in ends: a log not
  // ending in a line feed ends in a record its writer never finished.
  bool LastLineEnd(uint64_t size, uint64_t* end, std::string* why) {
    char piece[4096];
    uint64_t to = size;
    while (to > 0) {
      const uint64_t from = to > sizeof piece ? to - sizeof piece : 0;
      size_t got = 0;
      if (!file_.ReadAt(from, piece, static_cast<size_t>(to - from), &got, why)) return false;
      for (size_t i = got; i > 0; --i) {
        if (piece[i - 1] == '\n') {
          *end = from + i;
          return true;
        }
      }
      to = from;
    }
    *end = 0;
    return true;
  }

  // Writes what is pending from `mark` on (and the journal records before
  // it) in one append under the write lock; *start, when asked for, is
  // where the part from `mark` landed. With `unique_book`, a book of that
  // name in the store as it stands calls the write off (*exists). On
  // failure what was added from `mark` on is dropped, while earlier
  // journal records wait for the next write.
  bool Commit(size_t mark, uint64_t* start, const std::u16string_view* unique_book,
              std::string* why, bool* exists = nullptr) {
    std::string err;
    bool fresh = false;
    std::unique_lock<std::mutex> guard(lease_);
    if (!locked_) {
      // The last keeper has let go and is ending, or has ended.
      guard.unlock();
      if (keeper_.joinable()) keeper_.join();
      guard.lock();
      if (!file_.Lock(true, &err)) {
        pending_.resize(mark);
        *why = "Cannot use the store \"" + path_ + "\": " + err;
        return false;
      }
      locked_ = fresh = true;
      keeper_ = std::thread([this] { Keep(); });
    }
    const bool writes = !pending_.empty();
    const bool ok = Append(mark, start, unique_book, fresh, why, exists);
    last_append_ = std::chrono::steady_clock::now();
    guard.unlock();
    if (!ok) LetGo();
    if (!ok || !writes) return ok;
    // Written but not confirmed: the record may be in the log after all, so
    // the call fails as one whose outcome the client cannot know.
    if (sync_ && !file_.Sync(&err)) {
      *why = "Cannot flush the store \"" + path_ + "\" to the disk: " + err;
      return false;
    }
    return true;
  }

  // Commit's work under the lock.
  // The keeper's loop: ends when the lock is let go, by it or the writer.
  void Keep() {
    std::unique_lock<std::mutex> guard(lease_);
    while (locked_) {
      lease_wake_.wait_for(guard, kLookEvery);
      if (!locked_) break;
      if (std::chrono::steady_clock::now() - last_append_ >= kLookEvery || file_.Wanted()) {
        file_.Unlock();
        locked_ = false;
      }
    }
  }

  // Kept since the last append, the lock leaves the log as that left it;
  // only `fresh` from another's hands need it be looked at.
  bool Append(size_t mark, uint64_t* start, const std::u16string_view* unique_book, bool fresh,
              std::string* why, bool* exists) {
    std::string err;
    uint64_t size = known_end_;
    if (fresh && !file_.Size(&size, &err)) {
      pending_.resize(mark);
      *why = "Cannot read the store \"" + path_ + "\": " + err;
      return false;
    }
    if (size != known_end_) {
      uint64_t whole = size;
      if (holders_ > 0) {
        bool torn = false;
        if (!TakeIn(size, &torn, why)) {
          pending_.resize(mark);
          return false;
        }
        whole = known_end_;
      } else if (!LastLineEnd(size, &whole, &err)) {
        pending_.resize(mark);
        *why = "Cannot read the store \"" + path_ + "\": " + err;
        return false;
      }
      if (whole != size) {
        // No writer is at work under the lock: the record is torn for good.
        if (!file_.Truncate(whole, &err)) {
          pending_.resize(mark);
          *why = "Cannot cut an unfinished record off the store \"" + path_ + "\": " + err;
          return false;
        }
        Note("ended in a record its writer never finished, at byte " + std::to_string(whole) +
             "; it was cut off");
        size = whole;
      }
    }
    if (unique_book) {
      uint64_t book = 0;
      if (Known(*unique_book, &book)) {
        pending_.resize(mark);
        if (exists) *exists = true;
        return false;
      }
    }
    if (pending_.empty()) {
      known_end_ = size;
      return true;
    }
    if (!file_.Append(pending_, &err)) {
      // Whatever part the system took would be a torn record: it goes.
      file_.Truncate(size, &err);
      pending_.resize(mark);
      known_end_ = size;
      *why = "Cannot write to the store \"" + path_ + "\": " + err;
      return false;
    }
    if (start) *start = size + mark;
    known_end_ = size + pending_.size();
    pending_.clear();
    return true;
  }

  std::string home_;
  std::string path_;
  bool sync_;
  files::LogFile file_;
  uint32_t holders_ = 0;
  bool refused_ = false;  // the last Enter could not read the store
  // The write lock kept across appends, and its keeper; `lease_` guards
  // both the flag and the lock itself against the keeper letting go.
  std::mutex lease_;
  std::condition_variable lease_wake_;
  std::thread keeper_;
  bool locked_ = false;
  std::chrono::steady_clock::time_point last_append_;
  // How much of the log this process has taken in (while held) or last
  // wrote up to: a size other than this means another writer.
  uint64_t known_end_ = 0;
  std::vector<std::pair<std::u16string, uint64_t>> books_;
  std::string pending_;
};

}  // namespace

void LetGoOfWriteLocks() {
  for (LogBackend* backend : Live()) backend->LetGo();
}

std::unique_ptr<Backend> NewLogBackend(const std::string& home, bool sync) {
  return std::make_unique<LogBackend>(home, sync);
}

}  // namespace quenlow::standin
