// The stand-in's store: what it holds, how it is laid out on disk, and the
// read-side functions the `zenmoor-standin` tool and the tests use.
//
// On disk the store is one append-only file, `store.log`, in the store
// folder. It holds both the data and the journal, so that a mutating call
// reaches the disk together with the journal records before it in a single
// write. Each record is
//
//   '\n' TAG '\t' field ... '\t' checksum
//
// with UTF-8 fields in which backslash, tab and line feed are escaped as
// \\ \t \n, and the checksum (text::Checksum) of everything between the
// line feed and the last tab, as 8 lower-case hex digits. Records start
// (rather than end) with the line feed so that whatever a crashed writer
// left half-written becomes a record of its own that fails its checksum,
// and the next writer's records stay intact. A book's id is the file
// offset just past its record; an entry's is a key made of its writer's
// random key and a counter. Neither needs coordination between processes.
// Tags:
//
//   B name                              address book created
//   E book-id entry-key display second  entry appended to a book
//   F entry-key name type value         field appended to an entry
//   J object member r|c outcome description arg...
//                                       one call; outcome o (ok), e (ok but
//                                       an empty reference was injected),
//                                       f (failed), u (unknown name), b
//                                       (turned away busy: retry later); each
//                                       arg is s (string), r (by-reference
//                                       string) or i (integer) + its value
#pragma once

#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "standin/standin.h"

namespace quenlow::standin {

// Books, entries and fields in creation order, text as UTF-8. It grows by
// millions of fields in a benchmark run, where fresh memory costs more than
// anything else, so it stays compact: field names are kept once and shared,
// and the big tables grow in place (realloc) instead of being copied.
class Store {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;
  struct Span {
    uint32_t off = 0;
    uint32_t len = 0;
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
    Span value;
    uint32_t name = 0;  // index into names()
    int32_t type = 0;
    uint32_t next = kNone;
  };

  // A growable array of plain structs that reallocates in place.
  template <typename T>
  class Table {
   public:
    Table() = default;
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;
    ~Table() { std::free(data_); }
    size_t size() const { return size_; }
    T& operator[](size_t i) { return data_[i]; }
    const T& operator[](size_t i) const { return data_[i]; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }
    // Returns room for n more elements at the end, growing if needed.
    T* Extend(size_t n) {
      if (size_ + n > capacity_) Grow(size_ + n);
      T* at = data_ + size_;
      size_ += n;
      return at;
    }
    void clear() { size_ = 0; }
    void Truncate(size_t size) { size_ = size; }

   private:
    void Grow(size_t need) {
      size_t capacity = capacity_ ? capacity_ * 2 : 1024;
      while (capacity < need) capacity *= 2;
      void* grown = std::realloc(data_, capacity * sizeof(T));
      if (!grown) throw std::bad_alloc();
      data_ = static_cast<T*>(grown);
      capacity_ = capacity;
    }
    T* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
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
    return std::string_view(text_.begin() + span.off, span.len);
  }
  std::string_view FieldName(const Field& field) const { return Text(names_[field.name]); }
  const std::vector<Book>& books() const { return books_; }
  const Table<Entry>& entries() const { return entries_; }
  const Table<Field>& fields() const { return fields_; }
  void Clear();

 private:
  Span Keep(std::string_view utf8);
  Span Keep(std::u16string_view s);
  uint32_t Name(std::u16string_view name);
  uint32_t Name(std::string_view name);
  uint32_t AddEntry(uint32_t book, Span display_name, Span email, uint64_t id);
  void AddField(uint32_t entry, uint32_t name, int32_t type, Span value);

  Table<char> text_;
  std::vector<Book> books_;
  Table<Entry> entries_;
  Table<Field> fields_;
  std::vector<Span> names_;
  uint32_t next_name_ = 0;  // where the next name lookup starts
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
  char outcome = 'o';  // see the tags above
  std::string description;
  std::vector<Arg> args;
};

// The folder `home` names; empty means ZENMOOR_STANDIN_HOME, then the
// per-user default.
std::string ResolveHome(const std::string& home);
std::string DefaultHome();
std::string LogPath(const std::string& home);

// Reads a store folder; a folder or log that does not exist yet is an empty
// store. Either output may be null. Damaged and torn records are skipped.
bool LoadStore(const std::string& home, Store* store,
               std::vector<JournalRecord>* journal, std::string* error);
// Empties the store and its journal. Processes that have the log open keep
// appending to the now empty file.
bool ResetStore(const std::string& home, std::string* error);

// {"books":[{"name":..,"entries":[{"display_name":..,"email":..,
// "fields":[[name,type,value],...]}]}]} without any whitespace.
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
