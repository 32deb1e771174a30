// The export every wire test converts and the calls a run of it must make,
// line for line as the stand-in's journal prints them (member as spelt,
// read or call, each argument by value or by reference, outcome). The
// native run tests and the COM tests hold both wires to this one table.
#pragma once

#include <array>
#include <optional>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "common/utf.h"
#include "conversion/contact.h"
#include "platform/codepage.h"

namespace quenlow::wiretable {

// A line of the export: 40 quoted columns, the given ones filled.
inline std::string ExportLine(const std::vector<std::pair<int, std::string>>& columns) {
  std::vector<std::string> cells(40);
  for (const auto& [column, value] : columns) cells[column - 1] = value;
  std::string line;
  for (size_t i = 0; i < cells.size(); ++i) line += (i ? ",\"" : "\"") + cells[i] + "\"";
  return line;
}

// A full contact with both phone columns and a line break inside a quoted
// value, one with nothing but a name, and one with an office phone but no
// extension. Plain ASCII without quotes, so the journal prints every value
// as it stands.
inline std::string ExportText() {
  return ExportLine({{kRecordId, "Record"}, {kFirstName, "First Name"}, {kLastName, "Last Name"}}) + "\r\n" +
         ExportLine({{kRecordId, "1"},          {kFirstName, "Ann"},         {kLastName, "Lee"},
                     {kPrefix, "Dr."},        {kTitle, "Manager"},     {kCompany, "Acme"},
                     {kBusinessAddress, "1 Main St\r\nSuite 2"},           {kBusinessCity, "Springfield"},
                     {kBusinessState, "IL"},         {kBusinessZipCode, "62701"},      {kBusinessCountry, "USA"},
                     {kBusinessPhone, "555 0100"},  {kBusinessPhoneExt, "21"},         {kBusinessFax, "555 0199"},
                     {kEmailAddress, "note"},      {kHomePhone, "555 0123"},   {kDepartment, "Sales"},
                     {kMiddleName, "B."},        {kSuffix, "Jr."}}) +
         "\r\n" + ExportLine({{kRecordId, "2"}, {kFirstName, "Bo"}, {kLastName, "Ng"}}) + "\r\n" +
         ExportLine({{kRecordId, "3"}, {kFirstName, "Cy"}, {kLastName, "Oh"}, {kCompany, "Oh Ltd"}, {kBusinessPhone, "555 0300"},
                     {kHomePhone, "555 0333"}}) +
         "\r\n";
}

inline constexpr size_t kRows = 14;
inline constexpr const char* kRowNames[kRows] = {
    "Title",   "First Name", "Last Name", "Organization",        "Department",
    "Address", "City",       "State",     "ZIP Code",            "Country",
    "Office Phone Number",   "Phone Number", "Fax Number",       "Home Phone Number"};
inline constexpr size_t kOfficePhoneRow = 10;
inline constexpr size_t kPhoneRow = 11;

// One contact as it goes over the wire.
struct ContactWire {
  std::string display_name;  // entries.Add, by reference
  std::string second;        // entries.Add, by reference
  std::array<std::string, kRows> values;  // fields.add, by reference, row by row
  // A row's outcome as the journal prints it; empty means "ok".
  std::array<std::string, kRows> outcomes{};
};

inline std::vector<ContactWire> ExpectedContacts() {
  return {
      {"Dr. Ann B. Lee Jr.", "note",
       {"Manager", "Ann", "Lee", "Acme", "Sales", "1 Main St Suite 2", "Springfield", "IL",
        "62701", "USA", "555 0100 x21", "555 0100 x21", "555 0199", "555 0123"}},
      {" Bo Ng", "", {"", "Bo", "Ng", "", "", "", "", "", "", "", "", "", "", ""}},
      {" Cy Oh", "",
       {"", "Cy", "Oh", "Oh Ltd", "", "", "", "", "", "", "555 0300", "555 0300", "",
        "555 0333"}},
  };
}

// The journal of one run of ExportText(): the first run creates the book;
// a later one finds it there and opens it.
inline std::vector<std::string> ExpectedWire(bool book_exists,
                                             const std::vector<ContactWire>& contacts) {
  auto q = [](const std::string& s) { return "\"" + s + "\""; };
  std::vector<std::string> wire = {
      "session.Login call() -> ok",
      "session.RootAccount read() -> ok",
      "account.AddressBooks read() -> ok",
  };
  if (!book_exists) {
    wire.push_back("books.Add call(\"from Organizer\") -> ok");
  } else {
    wire.push_back(
        "books.Add call(\"from Organizer\") -> failed "
        "\"An address book named \\\"from Organizer\\\" already exists\"");
    wire.push_back("account.AddressBooks read() -> ok");
    wire.push_back("books.item call(\"from Organizer\") -> ok");
  }
  for (const ContactWire& c : contacts) {
    wire.push_back("book.AddressBookEntries read() -> ok");
    wire.push_back("entries.Add call(ref " + q(c.display_name) + ", ref " + q(c.second) +
                   ") -> ok");
    for (size_t row = 0; row < kRows; ++row) {
      wire.push_back("entry.Fields read() -> ok");
      wire.push_back("fields.add call(" + q(kRowNames[row]) + ", 1, ref " + q(c.values[row]) +
                     ") -> " + (c.outcomes[row].empty() ? "ok" : c.outcomes[row]));
    }
  }
  return wire;
}

// What the server leaves in a by-reference string reaches the client only
// from a successful call, and the run reads it back only from the phone
// variable both phone rows send: each row's own variable is filled again
// before its call.
struct CopyBackCase {
  const char* name;
  const char* faults;  // for ZENMOOR_STANDIN_FAULTS
  // What each contact's "Phone Number" row sends.
  std::array<const char*, 3> phone_row_sends;
  // The first contact's office phone row (the 11th fields.add) fails.
  bool first_office_row_fails = false;
};

inline const CopyBackCase kCopyBackCases[] = {
    {"the second phone row sends what the server left after the first",
     "rewrite:fields.add=X", {"X", "X", "X"}},
    {"nothing comes back from the failed office phone row",
     "rewrite:fields.add=X,fields.add@11", {"555 0100 x21", "X", "X"}, true},
    {"a changed display name is never sent again", "rewrite:entries.Add=Y",
     {"555 0100 x21", "", "555 0300"}},
};

// The whole wire of one first run under a copy-back case.
inline std::vector<std::string> ExpectedWire(const CopyBackCase& c) {
  std::vector<ContactWire> contacts = ExpectedContacts();
  for (size_t i = 0; i < contacts.size(); ++i) {
    contacts[i].values[kPhoneRow] = c.phone_row_sends[i];
  }
  if (c.first_office_row_fails) {
    contacts[0].outcomes[kOfficePhoneRow] = "failed \"Injected fault in fields.add call 11\"";
  }
  return ExpectedWire(false, contacts);
}

// One contact with accented names, in every form an export may come in,
// and what arrives of it. The text is written here in UTF-8 and turned
// into each form, so the rows differ in nothing but the encoding.
struct EncodingCase {
  const char* name;
  std::string export_bytes;
  // The front-end's --encoding; the window has no such choice.
  std::optional<StringEncoding> asks;
  std::string faults;
  // UTF-16: refused with an error box before any call; nothing arrives.
  bool refused = false;
  ContactWire arrives;  // in UTF-8, as the journal prints it
};

inline std::vector<EncodingCase> EncodingCases() {
  const std::string text =
      ExportLine({{kRecordId, "Record"}, {kFirstName, "First Name"}, {kLastName, "Last Name"}}) +
      "\r\n" +
      ExportLine({{kRecordId, "1"}, {kFirstName, "Zo\xC3\xAB"}, {kLastName, "M\xC3\xBCller"},
                  {kBusinessPhone, "555 0100"}}) +
      "\r\n";
  const std::u16string wide = utf::ToUtf16(text);
  auto utf16 = [&wide](bool little_endian, bool mark) {
    std::string out;
    for (char16_t c : mark ? u"\uFEFF" + wide : wide) {
      const char low = static_cast<char>(c & 0xFF), high = static_cast<char>(c >> 8);
      out += little_endian ? std::string{low, high} : std::string{high, low};
    }
    return out;
  };
  const std::string ansi = WideToCp1252(wide);  // as Organizer 5 writes it
  const std::string marked = "\xEF\xBB\xBF" + text;
  auto contact = [](std::string first, std::string last, std::string phone_row = "555 0100") {
    ContactWire c{" " + first + " " + last, "", {}};
    c.values[1] = first;
    c.values[2] = last;
    c.values[kOfficePhoneRow] = "555 0100";
    c.values[kPhoneRow] = phone_row;
    return c;
  };
  const ContactWire whole = contact("Zo\xC3\xAB", "M\xC3\xBCller");
  // Each of the two bytes of an accented letter taken for a letter of its own.
  const ContactWire garbled = contact("Zo\xC3\x83\xC2\xAB", "M\xC3\x83\xC2\xBCller");
  // A server's value with characters the ANSI code page lacks: UTF-8
  // keeps them, ANSI turns them into question marks. (Windows would map a
  // letter such as an L with stroke to its nearest plain one instead, so
  // the value holds none.)
  const std::string tokyo = "\xC3\xB3 \xE6\x9D\xB1\xE4\xBA\xAC";
  return {
      {"ANSI, as Organizer 5 writes it", ansi, {}, "", false, whole},
      {"UTF-8 with a byte-order mark", marked, {}, "", false, whole},
      // Valid UTF-8 throughout, with more than ASCII in it: nothing else
      // an export is looks like that.
      {"UTF-8 without a mark", text, {}, "", false, whole},
      {"UTF-8 without a mark, read as asked", text, StringEncoding::kUtf8, "", false, whole},
      {"UTF-8 without a mark, read as ANSI as asked", text, StringEncoding::kAnsi, "", false,
       garbled},
      {"UTF-16 little-endian with its mark", utf16(true, true), {}, "", true, {}},
      {"UTF-16 big-endian with its mark", utf16(false, true), {}, "", true, {}},
      {"UTF-16 without a mark", utf16(true, false), {}, "", true, {}},
      {"a by-reference value comes back in UTF-8", marked, {}, "rewrite:fields.add=" + tokyo,
       false, contact("Zo\xC3\xAB", "M\xC3\xBCller", tokyo)},
      {"a by-reference value comes back in ANSI", ansi, {}, "rewrite:fields.add=" + tokyo,
       false, contact("Zo\xC3\xAB", "M\xC3\xBCller", "\xC3\xB3 ??")},
  };
}

// Where two wires part, for the failure message: gtest shortens long
// vectors, which would hide the very line that differs.
inline std::string FirstDifference(const std::vector<std::string>& got,
                                   const std::vector<std::string>& want) {
  for (size_t i = 0; i < got.size() || i < want.size(); ++i) {
    const std::string g = i < got.size() ? got[i] : "(nothing)";
    const std::string w = i < want.size() ? want[i] : "(nothing)";
    if (g != w) return "line " + std::to_string(i + 1) + ":\n  got  " + g + "\n  want " + w;
  }
  return {};
}

}  // namespace quenlow::wiretable
