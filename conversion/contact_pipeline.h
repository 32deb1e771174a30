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
#include "conversion/file.h"
#include "conversion/line_reader.h"
#include "platform/file_status.h"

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

// How the one contact loop ended.
enum class LoopEnd {
  kEnd,         // the copy read to its end
  kStopped,     // the caller said so
  kReadFailed,  // a read failed: the line it cut short was not taken
};

// What the caller of the contact loop does with each line; each hook has
// a default that takes every contact.
struct ContactVisitor {
  // Before each line is read: true ends the loop there.
  bool Stop() { return false; }
  // A line after the header too short to be a contact.
  void Skipped(const ContactLine&) {}
  // Before a contact line is handled: false passes over it.
  bool Wanted(const ContactLine&) { return true; }
  // A contact line, in the record's buffer for GetFields to cut where it
  // lies: false ends the loop after it.
  bool Contact(const ContactLine&) { return true; }
};

// The one loop over a cleaned copy whose header has been read: every line
// read into `record`'s own buffer (ClearForLine), so that a long line is
// held once. `status` is the copy's: a failed read cuts a line short, and
// such a line is never taken.
template <class Visitor>
LoopEnd ForEachContact(ContactLines& lines, const FileStatus& status, fieldtyp& record,
                       Visitor& visit) {
  while (!lines.AtEnd()) {
    if (visit.Stop()) return LoopEnd::kStopped;
    const ContactLine line = lines.NextInto(&record.ClearForLine());
    if (status.Peek() != kStatusOk) return LoopEnd::kReadFailed;
    if (!line.is_contact()) {
      visit.Skipped(line);
      continue;
    }
    if (!visit.Wanted(line)) continue;
    if (!visit.Contact(line)) return LoopEnd::kStopped;
  }
  return status.Peek() != kStatusOk ? LoopEnd::kReadFailed : LoopEnd::kEnd;
}

// Every contact of a cleaned copy, parsed, handed to
// on_contact(const ContactLine&, const fieldtyp&, const ContactToSend&),
// which says false to stop: for a reader with no file status of its own.
template <class OnContact>
void ForEachContact(ByteSource& cleaned, OnContact on_contact) {
  ContactLines lines(cleaned);
  fieldtyp record;
  ContactToSend contact;
  FileStatus no_status;
  lines.SkipHeader();
  struct : ContactVisitor {
    fieldtyp* record;
    ContactToSend* contact;
    OnContact* on_contact;
    bool Contact(const ContactLine& line) {
      GetFields(line.text, *record);
      MakeContactToSend(*record, contact);
      return (*on_contact)(line, *record, *contact);
    }
  } visit;
  visit.record = &record;
  visit.contact = &contact;
  visit.on_contact = &on_contact;
  ForEachContact(lines, no_status, record, visit);
}

}  // namespace quenlow
