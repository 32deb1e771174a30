// Writes a large store.log for the size checks (scripts/store-check.sh)
// through the store's own record writer, much faster than a run would:
//
//   standin-store-gen FILE ENTRIES FIELDS VALUE_BYTES [--journal]
//
// One book "from Organizer" with ENTRIES entries of FIELDS fields each,
// every value VALUE_BYTES long and ending in the entry's number, so a
// dump's last bytes show whether the last entry came back whole. With
// --journal the records of the reads a real run makes come between them
// (each storing call is its own record either way).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/utf.h"
#include "standin/log_format.h"

int main(int argc, char** argv) {
  using namespace quenlow::standin;
  namespace gw = quenlow::gw;
  if (argc < 5) {
    std::fputs("usage: standin-store-gen FILE ENTRIES FIELDS VALUE_BYTES [--journal]\n", stderr);
    return 2;
  }
  const unsigned long long entries = std::strtoull(argv[2], nullptr, 10);
  const unsigned fields = static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10));
  const size_t value_bytes = std::strtoull(argv[4], nullptr, 10);
  const bool journal = argc > 5 && std::strcmp(argv[5], "--journal") == 0;
  std::FILE* out = std::fopen(argv[1], "wb");
  if (!out) {
    std::perror(argv[1]);
    return 1;
  }
  uint64_t at = 0;
  std::string buffer;
  auto emit = [&] {
    if (std::fwrite(buffer.data(), 1, buffer.size(), out) != buffer.size()) {
      std::perror(argv[1]);
      std::exit(1);
    }
    at += buffer.size();
    buffer.clear();
  };
  // A read as a run makes one before each book, entry and field it adds.
  auto read = [&](const char* object, std::u16string_view member) {
    if (!journal) return;
    logfmt::AppendCall(buffer, CallRecord{object, member, gw::CallKind::kRead, {},
                                          CallOutcome::kOk, {}});
  };
  read("account", u"AddressBooks");
  const uint64_t book = at + buffer.size();
  logfmt::AppendBook(buffer, u"from Organizer");
  read("book", u"AddressBookEntries");
  emit();
  std::u16string value(value_bytes, u'v');
  for (unsigned long long e = 0; e < entries; ++e) {
    const std::u16string number = quenlow::utf::ToUtf16(std::to_string(e));
    const std::u16string name = u"Contact " + number;
    const uint64_t entry = at + buffer.size();
    logfmt::AppendEntry(buffer, book, name, u"");
    for (unsigned f = 0; f < fields; ++f) {
      if (value.size() >= number.size()) {
        value.replace(value.size() - number.size(), number.size(), number);
      }
      const std::u16string field = u"Field " + quenlow::utf::ToUtf16(std::to_string(f));
      read("entry", u"Fields");
      logfmt::AppendField(buffer, entry, field, 1, value);
      if (buffer.size() >= (1u << 20)) emit();
    }
    if (buffer.size() >= (1u << 20)) emit();
  }
  emit();
  if (std::fclose(out) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  std::printf("wrote %llu bytes\n", static_cast<unsigned long long>(at));
  return 0;
}
