// The way from the cleaned copy to what each entry is sent, once for every
// reader of it: the run posts what this gives, the dry run shows it, the
// benchmark times it. The header line is never a contact, nor is a line
// shorter than kShortestContactLine; a contact line is parsed by GetFields,
// and the record gives the display name, the e-mail and the fourteen
// values, the phone number serving both phone rows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "conversion/contact.h"
#include "conversion/line_reader.h"

namespace quenlow {

// One line of the cleaned copy after its header.
struct ContactLine {
  uint64_t number = 0;    // from 1, the first line after the header
  std::string_view text;  // until the next line is read
  bool is_contact() const { return text.size() >= kShortestContactLine; }
};

class ContactLines {
 public:
  explicit ContactLines(ByteSource& cleaned) : reader_(cleaned) {}

  // Steps over the header line; a reader that never calls it takes the
  // header for a contact.
  // The header's text lasts until the next line is read.
  std::string_view SkipHeader() { return reader_.ReadLine(); }
  bool AtEnd() { return reader_.AtEnd(); }
  // The next line, into `line`, whose storage a long line takes over
  // instead of being copied: a record's buffer (fieldtyp::ClearForLine),
  // which GetFields then cuts where the line lies.
  ContactLine NextInto(std::string* line) {
    reader_.ReadLine(line);
    return ContactLine{++number_, *line};
  }

 private:
  LineReader reader_;
  uint64_t number_ = 0;
};

// What an entry is sent beside the record's own columns. The strings keep
// their storage from contact to contact; the run hands them to the server
// by reference. The e-mail is the record's own, valid while it is.
struct ContactToSend {
  std::string display_name;
  std::string_view email;
  std::string phone;
};

// The record's texts that an entry is added with.
void MakeContactToSend(const fieldtyp& record, ContactToSend* out);

// The value row `row` of kPostedFields sends: its column of the record, or
// the phone number for both phone rows.
inline std::string_view PostedValue(const fieldtyp& record, const ContactToSend& contact,
                                    size_t row) {
  const int column = kPostedFields[row].column;
  return column == kPhoneColumn ? std::string_view(contact.phone) : record[column];
}

// Every contact of a cleaned copy, parsed, handed to
// on_contact(const ContactLine&, const fieldtyp&, const ContactToSend&),
// which says false to stop. The caller checks the copy's status afterwards.
// on_line(const ContactLine&) sees the header (number 0) and each contact
// line as read, before the parse cuts it up.
template <class OnContact, class OnLine>
void ForEachContact(ByteSource& cleaned, OnContact on_contact, OnLine on_line) {
  ContactLines lines(cleaned);
  fieldtyp record;
  ContactToSend contact;
  on_line(ContactLine{0, lines.SkipHeader()});
  while (!lines.AtEnd()) {
    const ContactLine line = lines.NextInto(&record.ClearForLine());
    if (!line.is_contact()) continue;
    on_line(line);
    GetFields(line.text, record);
    MakeContactToSend(record, &contact);
    if (!on_contact(line, record, contact)) return;
  }
}

template <class OnContact>
void ForEachContact(ByteSource& cleaned, OnContact on_contact) {
  ForEachContact(cleaned, on_contact, [](const ContactLine&) {});
}

}  // namespace quenlow
