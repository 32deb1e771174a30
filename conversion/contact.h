// The contact record and the parser that fills it from one line.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#include "common/text_pieces.h"

namespace quenlow {

inline constexpr int kFieldCount = 136;

// The export's columns, numbered from 1 as the record's fields are, by the
// names its header line gives them.
enum Column : int {
  kRecordId = 1,
  kFirstName = 2,
  kLastName = 3,
  kPrefix = 4,
  kTitle = 5,
  kCompany = 6,
  kBusinessAddress = 7,
  kBusinessCity = 8,
  kBusinessState = 9,
  kBusinessZipCode = 10,
  kBusinessCountry = 11,
  kBusinessPhone = 12,
  kBusinessPhoneExt = 13,
  kBusinessFax = 14,
  kEmailAddress = 15,
  kHomePhone = 26,
  kDepartment = 36,
  kMiddleName = 37,
  kSuffix = 38,
};
// The parser fills the fields of these columns and no others.
inline constexpr int kFirstColumn = kFirstName;
inline constexpr int kLastColumn = kSuffix;

// Field k holds column k of the export line (columns count from 1). All
// values live in one buffer the record keeps from contact to contact, so a
// line costs one copy however many columns it has, and a value stays put
// when another is set.
class fieldtyp {
 public:
  std::string_view operator[](int k) const {
    return std::string_view(text_.data() + spans_[k].offset, spans_[k].size);
  }
  void Set(int k, std::string_view value) {
    size_t offset = text_.size();
    text_.append(value);
    spans_[k] = {offset, value.size()};
    Touch(k, k);
  }
  // Every field empty again; the buffer is kept for the next contact.
  void Clear() {
    text_.clear();
    // Only the fields set since the last clear can hold anything.
    if (first_set_ <= last_set_) {
      std::memset(&spans_[first_set_], 0, sizeof(Span) * (last_set_ - first_set_ + 1));
    }
    first_set_ = kFieldCount;
    last_set_ = -1;
  }
  // Every field empty and the buffer given back.
  void Release() {
    Clear();
    std::string().swap(text_);
  }
  // Every field empty; the buffer, for a line to be put in and parsed
  // where it lies (GetFields), so a long line is never copied.
  std::string& ClearForLine() {
    Clear();
    return text_;
  }
  // The buffer is freed when a long line made it large, as FreeIfLarge
  // does for a string.
  void FreeIfLarge() {
    if (text_.capacity() > kLongText) Release();
  }

 private:
  friend void GetFields(std::string_view line, fieldtyp& record);
  struct Span {
    size_t offset;
    size_t size;
  };
  void Touch(int first, int last) {
    if (first < first_set_) first_set_ = first;
    if (last > last_set_) last_set_ = last;
  }
  std::string text_;
  std::array<Span, kFieldCount> spans_{};
  int first_set_ = kFieldCount;  // the fields set since the last clear lie
  int last_set_ = -1;            // within first_set_..last_set_
};

// Reads the line as comma-separated values, quoted or not: a doubled quote
// inside a quoted value is one quote, a quote that neither doubles nor ends
// the value is kept as a character. Columns 2..38 set fields 2..38; absent
// columns leave their fields as they were; other fields are not touched.
void GetFields(std::string_view line, fieldtyp& record);

// "Prefix First Middle Last Suffix", blanks kept where the layout has them.
std::string DisplayName(const fieldtyp& record);
// The office phone with its extension, when there is one.
std::string PhoneNumber(const fieldtyp& record);
// The same into a string whose storage is reused from contact to contact.
void DisplayName(const fieldtyp& record, std::string* out);
void PhoneNumber(const fieldtyp& record, std::string* out);

// The same as the record's values they are made of, not built, so that a
// long one stands once in the record and once as sent, not a third time.
// Valid while the record is. The display name's pieces meet only at blanks.
TextPieces DisplayNamePieces(const fieldtyp& record, StringEncoding encoding);
TextPieces PhoneNumberPieces(const fieldtyp& record, StringEncoding encoding);

// The fields each entry gets, in the order they are added: the field's name
// and the column its value comes from; kPhoneColumn stands for PhoneNumber.
struct PostedField {
  const char* name;
  int column;
};
inline constexpr int kPhoneColumn = -1;
inline constexpr PostedField kPostedFields[] = {
    {"Title", kTitle},
    {"First Name", kFirstName},
    {"Last Name", kLastName},
    {"Organization", kCompany},
    {"Department", kDepartment},
    {"Address", kBusinessAddress},
    {"City", kBusinessCity},
    {"State", kBusinessState},
    {"ZIP Code", kBusinessZipCode},
    {"Country", kBusinessCountry},
    {"Office Phone Number", kPhoneColumn},
    {"Phone Number", kPhoneColumn},
    {"Fax Number", kBusinessFax},
    {"Home Phone Number", kHomePhone},
};
inline constexpr size_t kPostedFieldCount = std::size(kPostedFields);

// A line of the cleaned copy is a contact only from this length on.
inline constexpr size_t kShortestContactLine = 21;

}  // namespace quenlow
