// Where the store lives and how its log is read back whole: the model
// knows nothing of files, the dump nothing of the log's format.
#include "standin/store.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>

#include "common/utf8_path.h"
#include "platform/system.h"
#include "standin/backend.h"
#include "standin/files.h"
#include "standin/log_format.h"

namespace quenlow::standin {

std::string DefaultHome() {
#ifdef _WIN32
  std::string base = sys::GetEnv("LOCALAPPDATA");
  if (base.empty()) base = sys::GetEnv("APPDATA");
  if (base.empty()) base = ".";
  return base + "\\ZenmoorStandin";
#else
  std::string base = sys::GetEnv("XDG_DATA_HOME");
  if (base.empty()) {
    std::string user_home = sys::GetEnv("HOME");
    base = (user_home.empty() ? std::string(".") : user_home) + "/.local/share";
  }
  return base + "/zenmoor-standin";
#endif
}

std::string ResolveHome(const std::string& home) {
  if (!home.empty()) return home;
  std::string from_env = sys::GetEnv("ZENMOOR_STANDIN_HOME");
  return from_env.empty() ? DefaultHome() : from_env;
}

std::string LogPath(const std::string& home) {
  return utf::PathToUtf8(utf::PathFromUtf8(home) / "store.log");
}

namespace {

// Ids are where records start, so they grow with the file and a sorted
// list maps them back to what was loaded.
class IdMap {
 public:
  void Add(uint64_t id, uint32_t index) { ids_.emplace_back(id, index); }
  bool Find(uint64_t id, uint32_t* index) const {
    auto it = std::lower_bound(ids_.begin(), ids_.end(), std::make_pair(id, uint32_t{0}));
    if (it == ids_.end() || it->first != id) return false;
    *index = it->second;
    return true;
  }

 private:
  std::vector<std::pair<uint64_t, uint32_t>> ids_;
};

// The whole log through `on_record`, with the hold taken so that nobody
// empties it mid-way. Not under the write lock, which a writer may keep
// between its appends for as long as it is busy: whatever is below the
// size taken at the start was written in whole appends, but for the last,
// which may still be under way or torn, and is left out either way.
bool ReadWholeLog(const std::string& home, const logfmt::Reader::Handler& on_record,
                  std::string* error) {
  const std::string path = LogPath(home);
  files::LogFile file;
  std::string why;
  uint64_t size = 0;
  if (!file.Open(path, false, &why)) {
    *error = "Cannot read the store \"" + path + "\": " + why;
    return false;
  }
  if (!file.is_open()) return true;
  if (!file.Hold(false, true, nullptr, &why) || !file.Size(&size, &why)) {
    *error = "Cannot read the store \"" + path + "\": " + why;
    return false;
  }
  logfmt::Reader reader(path, 0, on_record);
  try {
    if (!logfmt::ReadLog(file, 0, size, reader, error)) return false;
  } catch (const std::bad_alloc&) {
    *error = "The store \"" + path + "\" (" + std::to_string(size) +
             " bytes) holds more than this program has memory for";
    return false;
  } catch (const std::length_error&) {
    *error = "The store \"" + path + "\" (" + std::to_string(size) +
             " bytes) holds more than this program has memory for";
    return false;
  }
  if (reader.torn()) {
    std::fprintf(stderr,
                 "note: the store \"%s\" ends in a record its writer has not finished, at "
                 "byte %llu; it is left out\n",
                 path.c_str(), static_cast<unsigned long long>(reader.end()));
  }
  return true;
}

// What every load checks besides each record on its own: that an entry's
// book and a field's entry are in the store before it.
struct Checked {
  IdMap books, entries;
  bool Take(const logfmt::Record& r, uint32_t* owner, std::string* why) {
    using Kind = logfmt::Record::Kind;
    if (r.kind == Kind::kEntry && !books.Find(r.ref, owner)) {
      *why = std::string("it names a book (at byte ") + std::to_string(r.ref) + ") that is not in the store";
      return false;
    }
    if (r.kind == Kind::kField && !entries.Find(r.ref, owner)) {
      *why = std::string("it names an entry (at byte ") + std::to_string(r.ref) + ") that is not in the store";
      return false;
    }
    return true;
  }
};

}  // namespace

namespace {

// What LoadStore keeps of each record, wherever the bytes come from.
logfmt::Reader::Handler Loader(Store* store, std::vector<JournalRecord>* journal,
                               std::shared_ptr<Checked> checked) {
  using Kind = logfmt::Record::Kind;
  return [store, journal, checked, books = uint32_t{0}, entries = uint32_t{0}](
             const logfmt::Record& r, std::string* why) mutable {
    uint32_t owner = 0;
    if (!checked->Take(r, &owner, why)) return false;
    if (journal) journal->push_back(r.call);
    switch (r.kind) {
      case Kind::kBook:
        checked->books.Add(r.at, store ? store->AddBook(r.text, r.at) : books++);
        break;
      case Kind::kEntry:
        checked->entries.Add(r.at, store ? store->AddEntry(owner, r.text, r.second, r.at)
                                         : entries++);
        break;
      case Kind::kField:
        if (store) store->AddField(owner, r.text, r.type, r.second);
        break;
      case Kind::kCall:
        break;
    }
    return true;
  };
}

}  // namespace

bool LoadStore(const std::string& home, Store* store, std::vector<JournalRecord>* journal,
               std::string* error) {
  if (store) store->Clear();
  if (journal) journal->clear();
  return ReadWholeLog(home, Loader(store, journal, std::make_shared<Checked>()), error);
}

bool LoadStoreFromBytes(std::string_view bytes, size_t piece, Store* store,
                        std::vector<JournalRecord>* journal, bool* torn, std::string* error) {
  if (store) store->Clear();
  if (journal) journal->clear();
  logfmt::Reader reader("(bytes)", 0, Loader(store, journal, std::make_shared<Checked>()));
  try {
    while (!bytes.empty()) {
      const size_t n = std::min(piece ? piece : bytes.size(), bytes.size());
      if (!reader.Feed(bytes.substr(0, n), error)) return false;
      bytes.remove_prefix(n);
    }
  } catch (const std::bad_alloc&) {
    *error = "out of memory";
    return false;
  }
  reader.Finish();
  *torn = reader.torn();
  return true;
}

bool CountStore(const std::string& home, StoreCounts* counts, std::string* error) {
  using Kind = logfmt::Record::Kind;
  *counts = StoreCounts{};
  Checked checked;
  return ReadWholeLog(home, [&](const logfmt::Record& r, std::string* why) {
    uint32_t owner = 0;
    if (!checked.Take(r, &owner, why)) return false;
    if (r.kind == Kind::kBook) checked.books.Add(r.at, static_cast<uint32_t>(counts->books++));
    if (r.kind == Kind::kEntry) {
      checked.entries.Add(r.at, static_cast<uint32_t>(counts->entries++));
    }
    if (r.kind == Kind::kField) ++counts->fields;
    return true;
  }, error);
}

bool ResetStore(const std::string& home, std::string* error) {
  const std::string path = LogPath(home);
  files::LogFile file;
  std::string why;
  if (!file.Open(path, false, &why)) {
    *error = "Cannot empty the store \"" + path + "\": " + why;
    return false;
  }
  if (!file.is_open()) return true;
  file.Close();
  // Emptying needs a descriptor that may write, opened only once the
  // file is known to be one.
  if (!file.Open(path, true, &why)) {
    *error = "Cannot empty the store \"" + path + "\": " + why;
    return false;
  }
  bool held = false;
  if (!file.Hold(true, false, &held, &why)) {
    *error = "Cannot empty the store \"" + path + "\": " + why;
    return false;
  }
  if (!held) {
    *error = "The store \"" + path +
             "\" is in use by a session that may still write to it; it was not emptied. "
             "Reset it once that run has ended";
    return false;
  }
  LetGoOfWriteLocks();
  const bool ok = file.Lock(true, &why) && file.Truncate(0, &why);
  file.Unlock();
  file.ReleaseHold();
  if (!ok) {
    *error = "Cannot empty the store \"" + path + "\": " + why;
    return false;
  }
  return true;
}

}  // namespace quenlow::standin
