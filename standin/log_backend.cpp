// The durable store: one append-only log shared by every process and
// session (layout in store.h). Every mutation reaches the disk, with the
// journal records before it, in one write before its call returns, so a
// crash of either process loses nothing already stored: the system holds
// it. A power cut may still lose what the system had not yet put on the
// disk, unless the store syncs each write (ZENMOOR_STANDIN_SYNC=1). Records
// of calls that store nothing wait in a buffer for the next write.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/ascii.h"
#include "common/utf.h"
#include "standin/backend.h"
#include "standin/files.h"
#include "standin/log_format.h"
#include "standin/text.h"

namespace quenlow::standin {
namespace {

using gw::CallKind;
using gw::WireArg;

// Past this size buffered journal records go out on their own, so a long
// run of reads stays bounded.
constexpr size_t kJournalFlushSize = 1 << 16;

// 64 random bits as hex: unique enough that processes and reconfigurations
// writing to one log never pick the same one.
std::string NewWriterKey() {
  std::random_device device;
  uint64_t bits = (static_cast<uint64_t>(device()) << 32) ^ device();
  int local = 0;
  bits ^= static_cast<uint64_t>(
      std::chrono::steady_clock::now().time_since_epoch().count());
  bits ^= static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&local)) << 7;
  std::string key;
  ascii::AppendHex(key, static_cast<uint32_t>(bits >> 32), 8);
  ascii::AppendHex(key, static_cast<uint32_t>(bits), 8);
  return key;
}

void AppendCall(std::string& out, const CallRecord& call) {
  size_t start = logfmt::Begin(out, 'J');
  out.push_back('\t');
  out += call.object;
  out.push_back('\t');
  text::AppendEscaped(out, call.member);
  out += call.kind == CallKind::kRead ? "\tr\t" : "\tc\t";
  out.push_back(call.outcome);
  out.push_back('\t');
  text::AppendEscaped(out, call.description);
  for (const WireArg& arg : call.args) {
    out.push_back('\t');
    switch (arg.type) {
      case WireArg::Type::kInt:
        out.push_back('i');
        out += std::to_string(arg.number);
        break;
      case WireArg::Type::kStringRef:
        out.push_back('r');
        text::AppendEscaped(out, arg.text);
        break;
      default:
        out.push_back('s');
        text::AppendEscaped(out, arg.text);
    }
  }
  logfmt::Seal(out, start);
}

class LogBackend final : public Backend {
 public:
  LogBackend(const std::string& home, bool sync)
      : home_(home), log_(LogPath(home)), entry_key_prefix_(NewWriterKey() + ":"), sync_(sync) {}
  ~LogBackend() override {
    Flush();
    files::Close(fd_);
  }
  LogBackend(const LogBackend&) = delete;
  LogBackend& operator=(const LogBackend&) = delete;

  bool Open(std::string* why) override {
    if (!OpenFile(why)) return false;
    // This process's appends left its descriptor at the end of its last
    // record; a log shorter than that was emptied since. (Emptied and
    // refilled past that point by others goes unnoticed.)
    uint64_t known_end = std::max(loaded_end_, static_cast<uint64_t>(files::Offset(fd_)));
    int64_t size = files::Size(log_);
    if (size >= 0 && static_cast<uint64_t>(size) < known_end) {
      books_.clear();
      loaded_end_ = 0;
      ++generation_;
    }
    std::string bytes;
    std::string err;
    if (!files::ReadFrom(log_, loaded_end_, &bytes, &err)) {
      *why = "Cannot read the store \"" + log_ + "\": " + err;
      return false;
    }
    loaded_end_ = logfmt::Parse(bytes, loaded_end_, [&](const logfmt::Record& r) {
      if (r.tag != 'B' || r.fields.size() != 1 || HasBookId(r.end)) return;
      books_.push_back({utf::ToUtf16(text::Unescape(r.fields[0])), r.end});
    });
    return true;
  }

  uint64_t generation() const override { return generation_; }

  // Lookups are linear; a store has a handful of books.
  bool FindBook(std::u16string_view name, uint64_t* book) const override {
    for (const auto& known : books_) {
      if (known.first == name) {
        *book = known.second;
        return true;
      }
    }
    return false;
  }

  bool AddBook(const CallRecord& call, std::u16string_view name, uint64_t* book,
               std::string* why) override {
    // A book's id is where its record ends, known once it is written.
    uint64_t id = 0;
    if (!Write(call, 'B', &id, why, name)) return false;
    books_.emplace_back(name, id);
    *book = id;
    return true;
  }

  // Entries are named by this writer's key and a counter rather than by
  // file offset: finding out the offset would cost a system call per entry.
  bool AddEntry(const CallRecord& call, uint64_t book, std::u16string_view display_name,
                std::u16string_view second, uint64_t* entry, std::string* why) override {
    const uint64_t counter = next_entry_++;
    if (!Write(call, 'E', nullptr, why, book, EntryKey{counter}, display_name, second)) {
      return false;
    }
    *entry = counter;
    return true;
  }

  bool AddField(const CallRecord& call, uint64_t entry, std::u16string_view name, int32_t type,
                std::u16string_view value, std::string* why) override {
    return Write(call, 'F', nullptr, why, EntryKey{entry}, name, type, value);
  }

  void Journal(const CallRecord& call) override {
    AppendCall(pending_, call);
    if (pending_.size() >= kJournalFlushSize) Flush();
  }

  void Flush() override {
    if (pending_.empty()) return;
    std::string why;
    // A session whose Login never got through still has its calls
    // journaled if the folder can be made at all.
    if (OpenFile(&why) && Commit(pending_.size(), nullptr, &why)) return;
    pending_.clear();
  }

  std::vector<std::string> Files() const override { return {log_}; }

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
  // An entry as records name it: this writer's key and the entry's counter.
  struct EntryKey {
    uint64_t counter;
  };

  void AppendValue(uint64_t number) { pending_ += std::to_string(number); }
  void AppendValue(int32_t number) { pending_ += std::to_string(number); }
  void AppendValue(EntryKey key) {
    pending_ += entry_key_prefix_;
    pending_ += std::to_string(key.counter);
  }
  void AppendValue(std::u16string_view text) { text::AppendEscaped(pending_, text); }

  // The call and the record it made go to disk in one write, so that a
  // record never stands in the log without the call that made it, nor a
  // call's "ok" without its record.
  template <typename... Values>
  bool Write(const CallRecord& call, char tag, uint64_t* end, std::string* why,
             const Values&... values) {
    const size_t mark = pending_.size();
    AppendCall(pending_, call);
    const size_t start = logfmt::Begin(pending_, tag);
    ((pending_.push_back('\t'), AppendValue(values)), ...);
    logfmt::Seal(pending_, start);
    return Commit(mark, end, why);
  }

  bool OpenFile(std::string* why) {
    if (fd_ >= 0) return true;
    std::string err;
    if (!files::MakeFolders(home_, &err)) {
      *why = "Cannot create the store folder \"" + home_ + "\": " + err;
      return false;
    }
    fd_ = files::OpenAppend(log_, &err);
    if (fd_ < 0) {
      *why = "Cannot open the store \"" + log_ + "\" for writing: " + err;
      return false;
    }
    return true;
  }

  // Writes everything pending in one write; on success *end, when asked
  // for, is the file offset just past it. On failure what was added from
  // `mark` on is dropped, while earlier journal records wait for the next
  // write.
  bool Commit(size_t mark, uint64_t* end, std::string* why) {
    std::string err;
    if (!files::WriteAll(fd_, pending_, &err)) {
      pending_.resize(mark);
      *why = "Cannot write to the store \"" + log_ + "\": " + err;
      return false;
    }
    pending_.clear();
    // Written but not confirmed: the record may be in the log after all, so
    // the call fails as one whose outcome the client cannot know.
    if (sync_ && !files::Sync(fd_, &err)) {
      *why = "Cannot flush the store \"" + log_ + "\" to the disk: " + err;
      return false;
    }
    if (end) *end = static_cast<uint64_t>(files::Offset(fd_));
    return true;
  }

  bool HasBookId(uint64_t id) const {
    for (const auto& known : books_) {
      if (known.second == id) return true;
    }
    return false;
  }

  std::string home_;
  std::string log_;
  std::string entry_key_prefix_;
  bool sync_;
  int fd_ = -1;
  uint64_t loaded_end_ = 0;
  uint64_t generation_ = 0;
  uint64_t next_entry_ = 0;
  std::vector<std::pair<std::u16string, uint64_t>> books_;
  std::string pending_;
};

}  // namespace

std::unique_ptr<Backend> NewLogBackend(const std::string& home, bool sync) {
  return std::make_unique<LogBackend>(home, sync);
}

}  // namespace quenlow::standin
