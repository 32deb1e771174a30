// The stand-in's store: what it holds and the read-side functions the
// `zenmoor-standin` tool and the tests use. On disk it is one append-only
// file, `store.log`, in the store folder, holding both the data and the
// journal of calls (its records: log_format.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "standin/standin.h"

namespace quenlow::standin {

// Books, entries and fields in creation order, text as UTF-8 in one buffer
// that spans point into (64-bit offsets: a store may hold more than 4 GiB
// of text). Each book chains its entries and each entry its fields by
// index, so fields of entries filled in turn still come out per entry.
class Store {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;
  struct Span {
    uint64_t off = 0;
    uint64_t len = 0;
  };
  struct Book {
    Span name;
    uint64_t id = 0;
    uint32_t first_entry = kNone;
    uint32_t last_entry = kNone;
  };
  struct Entry {
    Span display_name;
    Span email;
    uint64_t id = 0;
    uint32_t next = kNone;
    uint32_t first_field = kNone;
    uint32_t last_field = kNone;
  };
  struct Field {
    Span name;
    Span value;
    int32_t type = 0;
    uint32_t next = kNone;
  };

  uint32_t AddBook(std::string_view name, uint64_t id);
  uint32_t AddEntry(uint32_t book, std::string_view display_name,
                    std::string_view email, uint64_t id);
  void AddField(uint32_t entry, std::string_view name, int32_t type,
                std::string_view value);
  // The same from UTF-16, converted straight into the store.
  uint32_t AddBook(std::u16string_view name, uint64_t id);
  uint32_t AddEntry(uint32_t book, std::u16string_view display_name,
                    std::u16string_view email, uint64_t id);
  void AddField(uint32_t entry, std::u16string_view name, int32_t type,
                std::u16string_view value);
  // Index of the first book with exactly this name, or kNone.
  uint32_t FindBook(std::string_view name) const;

  std::string_view Text(Span span) const {
    return std::string_view(text_.data() + span.off, span.len);
  }
  std::string_view FieldName(const Field& field) const { return Text(field.name); }
  const std::vector<Book>& books() const { return books_; }
  const std::vector<Entry>& entries() const { return entries_; }
  const std::vector<Field>& fields() const { return fields_; }
  void Clear();

 private:
  Span Keep(std::string_view utf8);
  Span Keep(std::u16string_view s);
  uint32_t AddEntry(uint32_t book, Span display_name, Span email, uint64_t id);
  void AddField(uint32_t entry, Span name, int32_t type, Span value);

  std::string text_;
  std::vector<Book> books_;
  std::vector<Entry> entries_;
  std::vector<Field> fields_;
};

// What became of a call the journal keeps. The journal writes each as its
// name (logfmt::OutcomeName); the enumerators' values are no part of it.
enum class CallOutcome {
  kOk,
  kEmpty,    // ok, but the `empty` fault gave back an empty reference
  kFailed,   // with a description
  kUnknown,  // no such member
  kBusy,     // turned away: retry later, nothing done
};

// One journal record, decoded.
struct JournalRecord {
  struct Arg {
    char type = 's';  // 's' string, 'r' by-reference string, 'i' integer
    std::string value;  // UTF-8, or the integer in decimal
  };
  std::string object;  // session, account, books, book, entries, entry, fields
  std::string member;  // exactly as the client sent it
  bool read = false;   // property-get-or-method rather than plain method
  CallOutcome outcome = CallOutcome::kOk;
  std::string description;
  std::vector<Arg> args;
};

// The folder `home` names; empty means ZENMOOR_STANDIN_HOME, then the
// per-user default.
std::string ResolveHome(const std::string& home);
std::string DefaultHome();
std::string LogPath(const std::string& home);

// Reads a store folder; a folder or log that does not exist yet is an empty
// store. Either output may be null. A damaged record fails the load with
// the file, the record's place and what is wrong; only a last record its
// writer never finished is left out, with a note on stderr. Past what the
// address space holds, the load fails with words, not an exception.
bool LoadStore(const std::string& home, Store* store,
               std::vector<JournalRecord>* journal, std::string* error);
// The same load over bytes in memory, fed `piece` bytes at a time (0: at
// once), for the fuzz target; *torn tells whether a last record was
// left out.
bool LoadStoreFromBytes(std::string_view bytes, size_t piece, Store* store,
                        std::vector<JournalRecord>* journal, bool* torn, std::string* error);
// How much a store holds, checked as LoadStore checks it, without keeping
// it: memory stays small however large the store.
struct StoreCounts;
bool CountStore(const std::string& home, StoreCounts* counts, std::string* error);
// Empties the store and its journal; refused while a session holds the
// store (one that has logged in and may still write).
bool ResetStore(const std::string& home, std::string* error);

// {"books":[{"name":..,"entries":[{"display_name":..,"email":..,
// "fields":[[name,type,value],...]}]}]} without any whitespace, handed to
// `out` a piece at a time so a large store is never in memory twice.
void WriteDumpJson(const Store& store, const std::function<void(std::string_view)>& out);
std::string DumpJson(const Store& store);
// For people: each book's name and number of entries, then one row per
// entry (its display name, e-mail and fields, the columns in the order the
// fields first arrive in that book), every row cut to `width` characters
// (0: not cut).
std::string DumpTable(const Store& store, size_t width);
// e.g.  fields.add call("Title", 1, ref "Dr") -> ok
std::string FormatJournalLine(const JournalRecord& record);

// --- The configured server (see standin.h) ---

// Why the configuration cannot be used (a bad fault term), or empty.
std::string ConfigurationError();
// Writes the journal records of calls since the last mutation. Durable
// mode only; in memory there is no journal at all.
void FlushJournal();
// The configured server's store as JSON: the in-memory store as it stands,
// or the durable store as a fresh load from disk would see it.
std::string DumpConfiguredStore();
// How much a store holds.
struct StoreCounts {
  size_t books = 0, entries = 0, fields = 0;
};
inline StoreCounts CountsOf(const Store& store) {
  return StoreCounts{store.books().size(), store.entries().size(), store.fields().size()};
}
// The same for the configured in-memory store (zero for a durable store:
// count that with the tool, in a process of its own).
StoreCounts ConfiguredStoreCounts();

}  // namespace quenlow::standin
