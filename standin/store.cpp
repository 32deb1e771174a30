/*
 * Keeps books, entries and fields as flat tables that refer to each other by index, with their
 * text in one growing UTF-8 buffer. An add first puts its text in that buffer and gets back an
 * offset and a length, then appends a row and hooks it to the tail of its parent's chain.
 * Following `next` from the first child therefore gives creation order. Indexes and offsets are
 * used rather than pointers because growth can move a table.
 */
#include "standin/store.h"

#include <algorithm>
#include <cstring>

#include "common/utf.h"

namespace quenlow::standin {

// Extend may move the buffer, so `utf8` must not be a view of this store's own text. An empty
// string skips the copy, as its data pointer may be null.
Store::Span Store::Keep(std::string_view utf8) {
  Span span{static_cast<uint32_t>(text_.size()), static_cast<uint32_t>(utf8.size())};
  if (!utf8.empty()) std::memcpy(text_.Extend(utf8.size()), utf8.data(), utf8.size());
  return span;
}

Store::Span Store::Keep(std::u16string_view s) {
  const size_t start = text_.size();
  while (!s.empty()) {
    const size_t piece = utf::NextPiece(s);
    const size_t at = text_.size();
    // Each piece gets room for its worst case and is then cut back to what was written, so the
    // pieces lie end to end and one span covers them.
    size_t written = utf::EncodeUtf8(text_.Extend(piece * utf::kMaxUtf8PerUnit), s.substr(0, piece));
    text_.Truncate(at + written);
    s.remove_prefix(piece);
  }
  return Span{static_cast<uint32_t>(start), static_cast<uint32_t>(text_.size() - start)};
}

// Names come round in the same order for every entry, so the search starts
// just after the previous hit and nearly always succeeds at once. It looks
// only so far: past that a name is kept again, which costs a little memory
// and keeps a stream of distinct names linear.
uint32_t Store::Name(std::string_view name) {
  size_t count = names_.size();
  size_t tries = count < 64 ? count : 64;
  for (size_t k = 0; k < tries; ++k) {
    // With three names kept and the last one just found, next_name_ is 3 and 3 % 3 starts again at
    // the first. With none kept the loop does not run, so there is no division by zero.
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
  // Extend hands out memory that is uninitialised or left from before a Clear. The default Entry
  // sets the three links to kNone, without which the chains would run into stray indexes.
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
  // Every member is set by hand here, so one added to Field must be set here too.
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

// Nothing stops two books from sharing a name; the earlier one is found.
uint32_t Store::FindBook(std::string_view name) const {
  for (uint32_t i = 0; i < books_.size(); ++i) {
    if (Text(books_[i].name) == name) return i;
  }
  return kNone;
}

// The tables keep their memory for reuse, but indexes and spans handed out earlier no longer mean
// anything.
void Store::Clear() {
  text_.clear();
  books_.clear();
  entries_.clear();
  fields_.clear();
  names_.clear();
  next_name_ = 0;
}

}  // namespace quenlow::standin
