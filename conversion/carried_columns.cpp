#include "conversion/carried_columns.h"

#include <algorithm>

#include "conversion/contact.h"
#include "conversion/quote_rule.h"

namespace quenlow {

bool IsCarriedOver(int column) {
  for (const PostedField& f : kPostedFields) {
    if (f.column == column) return true;
  }
  // The display name's parts, the phone number's, and the e-mail.
  for (int c : {kPrefix, kFirstName, kMiddleName, kLastName, kSuffix, kBusinessPhone,
                kBusinessPhoneExt, kEmailAddress}) {
    if (c == column) return true;
  }
  return false;
}

namespace {

// Each value of the line, as the parser cuts it, to take(column, holds),
// `holds` when it has anything but blanks; stops past `most` columns with
// the rest handed over as column most + 1.
template <class Take>
void ForEachValue(std::string_view line, size_t most, Take take) {
  const char* p = line.data();
  const char* const end = p + line.size();
  for (size_t column = 1;; ++column) {
    bool holds = false;
    p = NextValue(p, end, [&](const char* from, const char* to) {
      for (const char* c = from; c < to && !holds; ++c) holds = *c != ' ';
    });
    take(column <= most ? column : most + 1, holds);
    if (p == end) return;
    ++p;  // the comma
  }
}

}  // namespace

void ColumnsLeftBehind::Header(std::string_view line) {
  // A name is for a person to recognise: its first bytes do.
  constexpr size_t kNameBytes = 200;
  names_.clear();
  const char* p = line.data();
  const char* const end = p + line.size();
  while (names_.size() < kMostColumns) {
    std::string raw;
    p = NextValue(p, end, [&](const char* from, const char* to) {
      raw.append(from, std::min<size_t>(static_cast<size_t>(to - from),
                                        kNameBytes - std::min(kNameBytes, raw.size())));
    });
    names_.emplace_back();
    AppendUtf8(encoding_, raw, &names_.back());
    if (p == end) break;
    ++p;  // the comma
  }
}

void ColumnsLeftBehind::Contact(std::string_view line) {
  ForEachValue(line, kMostColumns, [&](size_t column, bool holds) {
    if (!holds || IsCarriedOver(static_cast<int>(column))) return;
    if (column > kMostColumns) {
      ++beyond_;
      return;
    }
    if (values_.size() < column) values_.resize(column);
    ++values_[column - 1];
  });
}

std::vector<LeftColumn> ColumnsLeftBehind::Result() const {
  std::vector<LeftColumn> out;
  for (size_t i = 0; i < values_.size(); ++i) {
    if (values_[i] == 0) continue;
    LeftColumn c;
    c.column = i + 1;
    if (i < names_.size()) c.name = names_[i];
    c.values = values_[i];
    out.push_back(std::move(c));
  }
  if (beyond_ > 0) {
    LeftColumn c;
    c.values = beyond_;
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace quenlow
