// Where the store lives and how its log is read back: the model knows
// nothing of files, the dump nothing of the log's format.
#include "standin/store.h"

#include <algorithm>
#include <unordered_map>

#include "standin/files.h"
#include "standin/log_format.h"
#include "standin/text.h"

namespace quenlow::standin {

// With no variable set, the folder is relative to the working directory: elsewhere than on Windows
// that gives ./.local/share/zenmoor-standin.
std::string DefaultHome() {
#ifdef _WIN32
  std::string base = files::GetEnv("LOCALAPPDATA");
  if (base.empty()) base = files::GetEnv("APPDATA");
  if (base.empty()) base = ".";
  return base + "\\ZenmoorStandin";
#else
  std::string base = files::GetEnv("XDG_DATA_HOME");
  if (base.empty()) {
    std::string user_home = files::GetEnv("HOME");
    base = (user_home.empty() ? std::string(".") : user_home) + "/.local/share";
  }
  return base + "/zenmoor-standin";
#endif
}

std::string ResolveHome(const std::string& home) {
  if (!home.empty()) return home;
  std::string from_env = files::GetEnv("ZENMOOR_STANDIN_HOME");
  return from_env.empty() ? DefaultHome() : from_env;
}

std::string LogPath(const std::string& home) {
  return files::PathToUtf8(files::PathFromUtf8(home) / "store.log");
}

namespace {

std::string Decode(std::string_view escaped) { return text::Unescape(escaped); }

}  // namespace

bool LoadStore(const std::string& home, Store* store,
               std::vector<JournalRecord>* journal, std::string* error) {
  std::string bytes;
  std::string why;
  // The outputs are cleared only after a successful read, so a failure leaves them as they were.
  // `error` is written without a null check and must be given.
  if (!files::ReadFrom(LogPath(home), 0, &bytes, &why)) {
    *error = "Cannot read " + LogPath(home) + ": " + why;
    return false;
  }
  if (store) store->Clear();
  if (journal) journal->clear();
  // Ids are file offsets; these map them back to the loaded objects.
  std::vector<std::pair<uint64_t, uint32_t>> books;
  // The keys are views, not copies, so `bytes` must stay unchanged while records are read. They
  // are compared in their escaped form, the same in E and F records.
  std::unordered_map<std::string_view, uint32_t> entries;
  auto find = [](const std::vector<std::pair<uint64_t, uint32_t>>& ids,
                 std::string_view field, uint32_t* index) {
    uint64_t id = 0;
    if (!logfmt::ParseNumber(field, &id)) return false;
    // Ids grow with the file, so a binary search does.
    auto it = std::lower_bound(ids.begin(), ids.end(), std::make_pair(id, 0u));
    // The search stops at the first id not below the wanted one. With books at 20 and 55, looking
    // for 30 lands on 55, and this test rejects it.
    if (it == ids.end() || it->first != id) return false;
    *index = it->second;
    return true;
  };
  // A record with another tag or the wrong number of fields is passed over, as are those whose
  // output is null.
  logfmt::Parse(bytes, 0, [&](const logfmt::Record& r) {
    const auto& f = r.fields;
    uint32_t index = 0;
    if (r.tag == 'B' && f.size() == 1 && store) {
      books.emplace_back(r.end, store->AddBook(Decode(f[0]), r.end));
    } else if (r.tag == 'E' && f.size() == 4 && store && find(books, f[0], &index)) {
      // The book must already have been read, or the entry is dropped. If a key comes twice, later
      // fields go to the later entry.
      entries[f[1]] = store->AddEntry(index, Decode(f[2]), Decode(f[3]), r.end);
    } else if (r.tag == 'F' && f.size() == 4 && store) {
      auto it = entries.find(f[0]);
      // When an entry was skipped its fields go with it, rather than ending up on another entry.
      if (it == entries.end()) return;
      index = it->second;
      int32_t type = 0;
      if (logfmt::ParseInt32(f[2], &type)) {
        store->AddField(index, Decode(f[1]), type, Decode(f[3]));
      }
    } else if (r.tag == 'J' && f.size() >= 5 && journal) {
      JournalRecord j;
      j.object = text::Unescape(f[0]);
      j.member = text::Unescape(f[1]);
      j.read = f[2] == "r";
      // An empty outcome becomes '?', which FormatJournalLine shows as a failure.
      j.outcome = f[3].empty() ? '?' : f[3][0];
      j.description = text::Unescape(f[4]);
      for (size_t i = 5; i < f.size(); ++i) {
        // The first character is the type and the rest the value, so "sDr" gives type s and value
        // "Dr". An empty argument has no type to read.
        if (f[i].empty()) continue;
        j.args.push_back({f[i][0], text::Unescape(f[i].substr(1))});
      }
      journal->push_back(std::move(j));
    }
  });
  // Skipped records do not make the load fail; only an unreadable log does.
  return true;
}

bool ResetStore(const std::string& home, std::string* error) {
  std::string why;
  if (!files::Truncate(LogPath(home), &why)) {
    *error = "Cannot empty " + LogPath(home) + ": " + why;
    return false;
  }
  return true;
}

}  // namespace quenlow::standin
