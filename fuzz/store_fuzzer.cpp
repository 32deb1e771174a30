// The stand-in's store loader over any bytes: it never crashes, reads the
// same however the bytes are cut into pieces, and what it accepts is a
// store its own writer writes back record for record.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/ascii.h"
#include "common/utf.h"
#include "standin/log_format.h"
#include "standin/store.h"

namespace {

using namespace quenlow::standin;

// The store written again by the writer, ids being where records start.
std::string Rewrite(const Store& store) {
  std::string out;
  for (const Store::Book& book : store.books()) {
    const uint64_t book_at = out.size();
    logfmt::AppendBook(out, quenlow::utf::ToUtf16(store.Text(book.name)));
    for (uint32_t e = book.first_entry; e != Store::kNone; e = store.entries()[e].next) {
      const Store::Entry& entry = store.entries()[e];
      const uint64_t entry_at = out.size();
      logfmt::AppendEntry(out, book_at, quenlow::utf::ToUtf16(store.Text(entry.display_name)),
                          quenlow::utf::ToUtf16(store.Text(entry.email)));
      for (uint32_t f = entry.first_field; f != Store::kNone; f = store.fields()[f].next) {
        const Store::Field& field = store.fields()[f];
        logfmt::AppendField(out, entry_at, quenlow::utf::ToUtf16(store.FieldName(field)),
                            field.type, quenlow::utf::ToUtf16(store.Text(field.value)));
      }
    }
  }
  return out;
}

// Gives every line that has room for one the sum of its content, so that
// the fuzzer reaches what lies behind the checksum: the JSON, the members
// of each kind, the references between records.
std::string Reseal(std::string_view bytes) {
  constexpr size_t kOpen = 6, kPrefix = 16;  // {"s":"  8 hex  ",
  std::string out(bytes);
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    if (end - start > kPrefix) {
      uint32_t sum = quenlow::standin::logfmt::Checksum(
          std::string_view(out).substr(start + kPrefix, end - start - kPrefix));
      for (size_t i = 8; i-- > 0; sum >>= 4) {
        out[start + kOpen + i] = quenlow::ascii::kHexDigits[sum & 15];
      }
    }
    start = end + 1;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t piece = data[0] % 17;
  std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 0x80) input = Reseal(input);
  const std::string_view bytes = input;
  Store whole, cut;
  std::vector<JournalRecord> journal, journal_cut;
  bool torn = false, torn_cut = false;
  std::string error, error_cut;
  const bool ok = LoadStoreFromBytes(bytes, 0, &whole, &journal, &torn, &error);
  const bool ok_cut = LoadStoreFromBytes(bytes, piece, &cut, &journal_cut, &torn_cut, &error_cut);
  if (ok != ok_cut || error != error_cut) std::abort();
  if (!ok) {
    if (error.find("is damaged: the record at byte ") == std::string::npos &&
        error.find("was written by an earlier version") == std::string::npos) {
      std::abort();
    }
    return 0;
  }
  const std::string dump = DumpJson(whole);
  if (dump != DumpJson(cut) || torn != torn_cut || journal.size() != journal_cut.size()) {
    std::abort();
  }
  if (!nlohmann::json::accept(dump)) std::abort();
  // Every journal record reads as a line.
  for (const JournalRecord& r : journal) {
    if (FormatJournalLine(r).find(" -> ") == std::string::npos) std::abort();
  }
  Store again;
  std::string error_again;
  bool torn_again = false;
  if (!LoadStoreFromBytes(Rewrite(whole), 0, &again, nullptr, &torn_again, &error_again) ||
      torn_again || DumpJson(again) != dump) {
    std::abort();
  }
  return 0;
}
