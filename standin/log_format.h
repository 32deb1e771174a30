// The records of store.log: one JSON object per line, written here and
// read back here, nowhere else.
//
//   {"s":"8 hex digits","k":"c","c":"entry","m":"Fields","g":1}
//   {"s":..,"k":"b","m":"Add","a":["from Organizer"]}
//   {"s":..,"k":"e","p":BOOK,"m":"Add","a":[{"r":".."},{"r":".."}]}
//   {"s":..,"k":"f","p":ENTRY,"m":"add","a":["Title",1,{"r":"Dr"}]}
//
// A record is a call as the journal keeps it. One that stores something
// (k: b a book, e an entry, f a field) is the call that stored it, its
// object implied by its kind and its data its arguments, with "p" for
// the book or entry it belongs to; every other call is k c, naming its
// object in "c". "g":1 marks a property read, "o" an outcome other than
// ok (empty: ok but an empty reference was injected; failed, with "d"
// the description; unknown: no such member; busy: turned away, retry
// later); "a" is left out when there are no arguments. An argument is a
// string, an integer, or {"r":..} for a by-reference string. Keys are one
// letter and nothing is written twice, since each contact is some fifteen
// records and the writing and checking of them is most of a run's cost.
//
// A book's or an entry's id is the byte offset at which its record starts,
// which the writer knows under the write lock and no two records share.
// The sum is Checksum (below) of everything after `{"s":"........",` up to
// the end of the line, so a byte changed anywhere in the content (a name,
// a value, a key) is damage, even where the line still reads as JSON.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "standin/backend.h"
#include "standin/store.h"

namespace quenlow::standin::logfmt {

// Tells a record as written from a damaged one. It runs over every byte
// written, so it takes eight bytes (little-endian) per step: a
// multiply-xorshift mix, folded to 32 bits at the end.
inline uint32_t Checksum(std::string_view s) {
  constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
  uint64_t h = kMul ^ s.size();
  const char* p = s.data();
  size_t n = s.size();
  auto mix = [&](uint64_t w) {
    h = (h ^ w) * kMul;
    h ^= h >> 29;
  };
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    mix(w);
  }
  if (n > 0) {
    uint64_t w = 0;
    std::memcpy(&w, p, n);
    mix(w);
  }
  h ^= h >> 32;
  return static_cast<uint32_t>(h);
}


// A call that stores nothing.
void AppendCall(std::string& out, const CallRecord& call);
// A call that stores a book (books.Add), an entry in `book` (entries.Add)
// or a field of `entry` (fields.add): what it stores is its arguments.
void AppendBookAdded(std::string& out, const CallRecord& call);
void AppendEntryAdded(std::string& out, uint64_t book, const CallRecord& call);
void AppendFieldAdded(std::string& out, uint64_t entry, const CallRecord& call);
// The same as the stock client's calls make them, for writers of stores
// with no call at hand.
void AppendBook(std::string& out, std::u16string_view name);
void AppendEntry(std::string& out, uint64_t book, std::u16string_view display_name,
                 std::u16string_view email);
void AppendField(std::string& out, uint64_t entry, std::u16string_view name, int32_t type,
                 std::u16string_view value);
// A call's outcome as the journal spells it.
std::string_view OutcomeName(CallOutcome outcome);

// One record as read back, its texts in UTF-8.
struct Record {
  enum class Kind { kBook, kEntry, kField, kCall };
  Kind kind = Kind::kCall;
  uint64_t at = 0;    // where it starts: the id of a book or entry
  uint64_t ref = 0;   // an entry's book, a field's entry
  std::string text;   // a book's name, an entry's display name, a field's name
  std::string second; // an entry's e-mail, a field's value
  int32_t type = 0;
  JournalRecord call;  // of every kind: the call the record is
};

// Splits what it is fed into records and checks each: its line, its sum,
// its JSON and the members of its kind. The first that fails stops the
// reading with the file, the record's place and what is wrong with it.
// `on_record` may refuse a record too (one that names a book that is not
// there), by returning false with the reason.
class Reader {
 public:
  using Handler = std::function<bool(const Record&, std::string* why)>;
  // `start` is the file offset of the first byte fed; `path` names the
  // file in messages.
  Reader(std::string path, uint64_t start, Handler on_record);

  bool Feed(std::string_view bytes, std::string* error);
  // The input ended. What follows the last line feed is a record its
  // writer never finished: not an error, but left out (torn()).
  void Finish();

  // Just past the last whole record.
  uint64_t end() const { return end_; }
  bool torn() const { return torn_; }
  const std::string& path() const { return path_; }

 private:
  bool Line(std::string_view line, std::string* error);
  std::string Where() const;

  std::string path_;
  Handler on_record_;
  uint64_t end_;
  uint64_t line_number_ = 0;  // counted from `start`
  bool from_start_;
  bool torn_ = false;
  std::string carry_;  // the unfinished line so far
  Record record_;
};

}  // namespace quenlow::standin::logfmt

namespace quenlow::standin::files {
class LogFile;
}

namespace quenlow::standin::logfmt {

// Reads `file` from byte `from` to `to` through `reader`, a piece at a
// time: memory holds one piece and the longest record, not the log.
bool ReadLog(files::LogFile& file, uint64_t from, uint64_t to, Reader& reader,
             std::string* error);

}  // namespace quenlow::standin::logfmt
