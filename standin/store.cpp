#include "standin/store.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "common/utf.h"
#include "standin/files.h"
#include "standin/log_format.h"
#include "standin/text.h"

namespace quenlow::standin {

Store::Span Store::Keep(std::string_view utf8) {
  Span span{static_cast<uint32_t>(text_.size()), static_cast<uint32_t>(utf8.size())};
  if (!utf8.empty()) std::memcpy(text_.Extend(utf8.size()), utf8.data(), utf8.size());
  return span;
}

Store::Span Store::Keep(std::u16string_view s) {
  size_t start = text_.size();
  size_t written = utf::EncodeUtf8(text_.Extend(s.size() * utf::kMaxUtf8PerUnit), s);
  text_.Truncate(start + written);
  return Span{static_cast<uint32_t>(start), static_cast<uint32_t>(written)};
}

// Names come round in the same order for every entry, so the search starts
// just after the previous hit and nearly always succeeds at once. It looks
// only so far: past that a name is kept again, which costs a little memory
// and keeps a stream of distinct names linear.
uint32_t Store::Name(std::string_view name) {
  size_t count = names_.size();
  size_t tries = count < 64 ? count : 64;
  for (size_t k = 0; k < tries; ++k) {
    uint32_t i = static_cast<uint32_t>((next_name_ + k) % count);
    if (Text(names_[i]) == name) {
      next_name_ = i + 1;
      return i;
    }
  }
  names_.push_back(Keep(name));
  next_name_ = 0;
  return static_cast<uint32_t>(names_.size() - 1);
}

uint32_t Store::Name(std::u16string_view name) {
  char buffer[utf::kMaxUtf8PerUnit * 64];
  if (name.size() <= 64) return Name(std::string_view(buffer, utf::EncodeUtf8(buffer, name)));
  return Name(std::string_view(utf::ToUtf8(name)));
}

uint32_t Store::AddBook(std::string_view name, uint64_t id) {
  Book book;
  book.name = Keep(name);
  book.id = id;
  books_.push_back(book);
  return static_cast<uint32_t>(books_.size() - 1);
}

uint32_t Store::AddBook(std::u16string_view name, uint64_t id) {
  return AddBook(std::string_view(utf::ToUtf8(name)), id);
}

uint32_t Store::AddEntry(uint32_t book, Span display_name, Span email,
                         uint64_t id) {
  uint32_t index = static_cast<uint32_t>(entries_.size());
  Entry* entry = entries_.Extend(1);
  *entry = Entry();
  entry->display_name = display_name;
  entry->email = email;
  entry->id = id;
  Book& b = books_[book];
  if (b.last_entry == kNone) {
    b.first_entry = index;
  } else {
    entries_[b.last_entry].next = index;
  }
  b.last_entry = index;
  return index;
}

uint32_t Store::AddEntry(uint32_t book, std::string_view display_name,
                         std::string_view email, uint64_t id) {
  Span display = Keep(display_name);
  return AddEntry(book, display, Keep(email), id);
}

uint32_t Store::AddEntry(uint32_t book, std::u16string_view display_name,
                         std::u16string_view email, uint64_t id) {
  Span display = Keep(display_name);
  return AddEntry(book, display, Keep(email), id);
}

void Store::AddField(uint32_t entry, uint32_t name, int32_t type, Span value) {
  uint32_t index = static_cast<uint32_t>(fields_.size());
  Field* field = fields_.Extend(1);
  field->value = value;
  field->name = name;
  field->type = type;
  field->next = kNone;
  Entry& e = entries_[entry];
  if (e.last_field == kNone) {
    e.first_field = index;
  } else {
    fields_[e.last_field].next = index;
  }
  e.last_field = index;
}

void Store::AddField(uint32_t entry, std::string_view name, int32_t type,
                     std::string_view value) {
  uint32_t n = Name(name);
  AddField(entry, n, type, Keep(value));
}

void Store::AddField(uint32_t entry, std::u16string_view name, int32_t type,
                     std::u16string_view value) {
  uint32_t n = Name(name);
  AddField(entry, n, type, Keep(value));
}

uint32_t Store::FindBook(std::string_view name) const {
  for (uint32_t i = 0; i < books_.size(); ++i) {
    if (Text(books_[i].name) == name) return i;
  }
  return kNone;
}

void Store::Clear() {
  text_.clear();
  books_.clear();
  entries_.clear();
  fields_.clear();
  names_.clear();
  next_name_ = 0;
}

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
  if (!files::ReadFrom(LogPath(home), 0, &bytes, &why)) {
    *error = "Cannot read " + LogPath(home) + ": " + why;
    return false;
  }
  if (store) store->Clear();
  if (journal) journal->clear();
  // Ids are file offsets; these map them back to the loaded objects.
  std::vector<std::pair<uint64_t, uint32_t>> books;
  std::unordered_map<std::string_view, uint32_t> entries;
  auto find = [](const std::vector<std::pair<uint64_t, uint32_t>>& ids,
                 std::string_view field, uint32_t* index) {
    uint64_t id = 0;
    if (!logfmt::ParseNumber(field, &id)) return false;
    // Ids grow with the file, so a binary search does.
    auto it = std::lower_bound(ids.begin(), ids.end(), std::make_pair(id, 0u));
    if (it == ids.end() || it->first != id) return false;
    *index = it->second;
    return true;
  };
  logfmt::Parse(bytes, 0, [&](const logfmt::Record& r) {
    const auto& f = r.fields;
    uint32_t index = 0;
    if (r.tag == 'B' && f.size() == 1 && store) {
      books.emplace_back(r.end, store->AddBook(Decode(f[0]), r.end));
    } else if (r.tag == 'E' && f.size() == 4 && store && find(books, f[0], &index)) {
      entries[f[1]] = store->AddEntry(index, Decode(f[2]), Decode(f[3]), r.end);
    } else if (r.tag == 'F' && f.size() == 4 && store) {
      auto it = entries.find(f[0]);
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
      j.outcome = f[3].empty() ? '?' : f[3][0];
      j.description = text::Unescape(f[4]);
      for (size_t i = 5; i < f.size(); ++i) {
        if (f[i].empty()) continue;
        j.args.push_back({f[i][0], text::Unescape(f[i].substr(1))});
      }
      journal->push_back(std::move(j));
    }
  });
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

std::string DumpJson(const Store& store) {
  using Json = nlohmann::ordered_json;
  // Text loaded from a log that was damaged, or written by another build,
  // need not be UTF-8; the dump shows what is not as U+FFFD, as every
  // conversion does, so that it stays JSON any reader takes.
  auto utf8 = [](std::string_view kept) { return utf::ToUtf8(utf::ToUtf16(kept)); };
  Json books = Json::array();
  for (const Store::Book& book : store.books()) {
    Json entries = Json::array();
    for (uint32_t e = book.first_entry; e != Store::kNone; e = store.entries()[e].next) {
      const Store::Entry& entry = store.entries()[e];
      Json fields = Json::array();
      for (uint32_t f = entry.first_field; f != Store::kNone; f = store.fields()[f].next) {
        const Store::Field& field = store.fields()[f];
        fields.push_back(Json::array(
            {utf8(store.FieldName(field)), field.type, utf8(store.Text(field.value))}));
      }
      Json x;
      x["display_name"] = utf8(store.Text(entry.display_name));
      x["email"] = utf8(store.Text(entry.email));
      x["fields"] = std::move(fields);
      entries.push_back(std::move(x));
    }
    Json b;
    b["name"] = utf8(store.Text(book.name));
    b["entries"] = std::move(entries);
    books.push_back(std::move(b));
  }
  Json dump;
  dump["books"] = std::move(books);
  return dump.dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace {

void AppendQuoted(std::string& out, std::string_view utf8) {
  out.push_back('"');
  text::AppendJson(out, utf8);
  out.push_back('"');
}

}  // namespace

std::string FormatJournalLine(const JournalRecord& record) {
  std::string out = record.object + "." + record.member;
  out += record.read ? " read(" : " call(";
  const char* sep = "";
  for (const JournalRecord::Arg& arg : record.args) {
    out += sep;
    sep = ", ";
    if (arg.type == 'i') {
      out += arg.value;
    } else {
      if (arg.type == 'r') out += "ref ";
      AppendQuoted(out, arg.value);
    }
  }
  out += ") -> ";
  switch (record.outcome) {
    case 'o': out += "ok"; break;
    case 'e': out += "ok, empty reference"; break;
    case 'u': out += "unknown name"; break;
    default:
      out += "failed ";
      AppendQuoted(out, record.description);
  }
  return out;
}

}  // namespace quenlow::standin
