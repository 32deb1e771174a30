// What a person or a test reads of the store and its journal.
#include "standin/store.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "common/json_text.h"
#include "common/terminal.h"
#include "common/utf.h"

namespace quenlow::standin {

// Brackets and separators of the outer levels are written by hand and each entry by the JSON
// library, so only the pieces joined in order form a document. An empty store gives {"books":[]},
// and a book without entries keeps an empty "entries" array.
void WriteDumpJson(const Store& store, const std::function<void(std::string_view)>& out) {
  using Json = nlohmann::ordered_json;
  // Text loaded from elsewhere need not be UTF-8 (the memory store keeps
  // what a client sent); the dump shows what is not as U+FFFD, as every
  // conversion does, so that it stays JSON any reader takes.
  auto utf8 = [](std::string_view kept) { return utf::ToUtf8(utf::ToUtf16(kept)); };
  // Indent -1 keeps each value on one line. The replace handler substitutes bad bytes, where the
  // library's default would throw in the middle of the output.
  auto dump = [](const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); };
  // One entry at a time: a large store is never held as JSON whole.
  out("{\"books\":[");
  const char* book_sep = "";
  for (const Store::Book& book : store.books()) {
    out(book_sep);
    book_sep = ",";
    out("{\"name\":" + dump(Json(utf8(store.Text(book.name)))) + ",\"entries\":[");
    const char* entry_sep = "";
    // Follows the book's chain rather than the entries vector, where entries of several books may
    // alternate.
    for (uint32_t e = book.first_entry; e != Store::kNone; e = store.entries()[e].next) {
      const Store::Entry& entry = store.entries()[e];
      // Made an array at once, so an entry without fields prints [] and not null.
      Json fields = Json::array();
      for (uint32_t f = entry.first_field; f != Store::kNone; f = store.fields()[f].next) {
        const Store::Field& field = store.fields()[f];
        // One triple per field, the type as a number, such as ["Title",1,"Dr"]. A repeated name
        // stays as a second triple.
        fields.push_back(Json::array(
            {utf8(store.FieldName(field)), field.type, utf8(store.Text(field.value))}));
      }
      Json x;
      // ordered_json prints keys in the order they are assigned, so these three lines fix the
      // order in the output.
      x["display_name"] = utf8(store.Text(entry.display_name));
      x["email"] = utf8(store.Text(entry.email));
      x["fields"] = std::move(fields);
      out(entry_sep);
      entry_sep = ",";
      out(dump(x));
    }
    out("]}");
  }
  out("]}");
}

std::string DumpJson(const Store& store) {
  std::string text;
  WriteDumpJson(store, [&text](std::string_view piece) { text += piece; });
  return text;
}

// Goes over each book twice: first to count entries and collect the column names, then to print
// rows, since the heading needs every column before the first row.
std::string DumpTable(const Store& store, size_t width) {
  constexpr size_t kNameWidth = 26, kEmailWidth = 24, kFieldWidth = 16;
  // A line break or tab in a value would break the row or its columns.
  auto utf8 = [](std::string_view kept) {
    std::string text = utf::ToUtf8(utf::ToUtf16(kept));
    // The cast matters where char is signed: the bytes of a multi-byte UTF-8 character would be
    // negative, hence below 0x20, and be blanked.
    for (char& c : text) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    }
    return text;
  };
  // Drops trailing blanks before cutting, so empty last columns do not count towards the width.
  auto row = [width](std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return (width > 0 ? FitWidth(text, width, false) : text) + "\n";
  };
  std::string out;
  for (const Store::Book& book : store.books()) {
    std::vector<std::string> columns;
    size_t count = 0;
    for (uint32_t e = book.first_entry; e != Store::kNone; e = store.entries()[e].next) {
      ++count;
      const Store::Entry& entry = store.entries()[e];
      for (uint32_t f = entry.first_field; f != Store::kNone; f = store.fields()[f].next) {
        const std::string name = utf8(store.FieldName(store.fields()[f]));
        // Names are compared after cleaning but with case kept, so "Title" and "title" get
        // separate columns.
        if (std::find(columns.begin(), columns.end(), name) == columns.end()) {
          columns.push_back(name);
        }
      }
    }
    // A blank line between books, none before the first.
    if (!out.empty()) out += "\n";
    out += row("Address book \"" + utf8(store.Text(book.name)) + "\": " + std::to_string(count) +
               (count == 1 ? " entry" : " entries"));
    std::string head = FitWidth("Display name", kNameWidth, true) + " " +
                       FitWidth("E-mail", kEmailWidth, true);
    for (const std::string& c : columns) head += " " + FitWidth(c, kFieldWidth, true);
    out += row(head);
    for (uint32_t e = book.first_entry; e != Store::kNone; e = store.entries()[e].next) {
      const Store::Entry& entry = store.entries()[e];
      // A field sent twice shows both values.
      std::vector<std::string> values(columns.size());
      for (uint32_t f = entry.first_field; f != Store::kNone; f = store.fields()[f].next) {
        const Store::Field& field = store.fields()[f];
        // Always finds a column, because the first pass collected every name in this book through
        // the same cleaning; `at` is therefore a valid index into values.
        const size_t at = static_cast<size_t>(
            std::find(columns.begin(), columns.end(), utf8(store.FieldName(field))) -
            columns.begin());
        // "Dr" followed by "Prof" under one name shows as "Dr; Prof". An empty value that comes
        // first adds no separator.
        values[at] += (values[at].empty() ? "" : "; ") + utf8(store.Text(field.value));
      }
      std::string line = FitWidth(utf8(store.Text(entry.display_name)), kNameWidth, true) + " " +
                         FitWidth(utf8(store.Text(entry.email)), kEmailWidth, true);
      for (const std::string& v : values) line += " " + FitWidth(v, kFieldWidth, true);
      out += row(line);
    }
  }
  return out;
}

std::string FormatJournalLine(const JournalRecord& record) {
  std::string out = record.object + "." + record.member;
  out += record.read ? " read(" : " call(";
  const char* sep = "";
  for (const JournalRecord::Arg& arg : record.args) {
    out += sep;
    sep = ", ";
    // Integers go bare and strings quoted, so 1 and "1" can be told apart in the journal.
    if (arg.type == 'i') {
      out += arg.value;
    } else {
      if (arg.type == 'r') out += "ref ";
      json_text::AppendQuoted(out, arg.value);
    }
  }
  out += ") -> ";
  // Only a failed call prints its description; for the other outcomes the fixed words say it all.
  switch (record.outcome) {
    case CallOutcome::kOk: out += "ok"; break;
    case CallOutcome::kEmpty: out += "ok, empty reference"; break;
    case CallOutcome::kUnknown: out += "unknown name"; break;
    case CallOutcome::kBusy: out += "busy, retry later"; break;
    case CallOutcome::kFailed:
      out += "failed ";
      json_text::AppendQuoted(out, record.description);
  }
  return out;
}

}  // namespace quenlow::standin
