/*
 * Builds the tables of books, entries and fields in memory. Text goes through Keep, which appends
 * it to one buffer and returns its offset and length; the UTF-8 and UTF-16 forms of AddEntry and
 * AddField then meet in private overloads that take spans and link the chains. A book must be
 * added before its entries and an entry before its fields, because the index passed in is used
 * directly. Any addition may move the buffer, so a view from Text holds only until the next one.
 */
#include "standin/store.h"

#include "common/utf.h"

namespace quenlow::standin {

Store::Span Store::Keep(std::string_view utf8) {
  Span span{text_.size(), utf8.size()};
  text_.append(utf8);
  return span;
}

Store::Span Store::Keep(std::u16string_view s) {
  const size_t start = text_.size();
  while (!s.empty()) {
    const size_t piece = utf::NextPiece(s);
    const size_t at = text_.size();
    // Grows to the piece's worst case, then cuts back to the bytes written, so no second buffer is
    // needed. `at` is an offset because resize may move the text.
    text_.resize(at + piece * utf::kMaxUtf8PerUnit);
    text_.resize(at + utf::EncodeUtf8(text_.data() + at, s.substr(0, piece)));
    s.remove_prefix(piece);
  }
  return Span{start, text_.size() - start};
}

uint32_t Store::AddBook(std::string_view name, uint64_t id) {
  Book book;
  book.name = Keep(name);
  book.id = id;
  books_.push_back(book);
  return static_cast<uint32_t>(books_.size() - 1);
}

uint32_t Store::AddBook(std::u16string_view name, uint64_t id) {
  Book book;
  book.name = Keep(name);
  book.id = id;
  books_.push_back(book);
  return static_cast<uint32_t>(books_.size() - 1);
}

uint32_t Store::AddEntry(uint32_t book, Span display_name, Span email, uint64_t id) {
  const uint32_t index = static_cast<uint32_t>(entries_.size());
  Entry& entry = entries_.emplace_back();
  entry.display_name = display_name;
  entry.email = email;
  entry.id = id;
  Book& b = books_[book];
  // With entries 0 and 2 in one book and 1 in another, the first book gets first_entry 0,
  // entries_[0].next 2 and last_entry 2. Keeping the last index makes appending constant time.
  if (b.last_entry == kNone) {
    b.first_entry = index;
  } else {
    entries_[b.last_entry].next = index;
  }
  b.last_entry = index;
  return index;
}

uint32_t Store::AddEntry(uint32_t book, std::string_view display_name, std::string_view email,
                         uint64_t id) {
  // A statement of its own, since C++ leaves the order of evaluating arguments open; the display
  // name thus always precedes the e-mail in the buffer.
  const Span display = Keep(display_name);
  return AddEntry(book, display, Keep(email), id);
}

uint32_t Store::AddEntry(uint32_t book, std::u16string_view display_name,
                         std::u16string_view email, uint64_t id) {
  const Span display = Keep(display_name);
  return AddEntry(book, display, Keep(email), id);
}

void Store::AddField(uint32_t entry, Span name, int32_t type, Span value) {
  const uint32_t index = static_cast<uint32_t>(fields_.size());
  fields_.push_back(Field{name, value, type, kNone});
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
  const Span n = Keep(name);
  AddField(entry, n, type, Keep(value));
}

void Store::AddField(uint32_t entry, std::u16string_view name, int32_t type,
                     std::u16string_view value) {
  const Span n = Keep(name);
  AddField(entry, n, type, Keep(value));
}

uint32_t Store::FindBook(std::string_view name) const {
  // AddBook accepts a name twice, so the lowest index wins.
  for (uint32_t i = 0; i < books_.size(); ++i) {
    if (Text(books_[i].name) == name) return i;
  }
  return kNone;
}

void Store::Clear() {
  // Spans and indexes handed out earlier mean nothing after this.
  text_.clear();
  books_.clear();
  entries_.clear();
  fields_.clear();
}

}  // namespace quenlow::standin
