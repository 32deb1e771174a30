// How an export's first bytes are read: which ones are UTF-16, and that
// the reading hands on every byte but a UTF-8 mark, however the file
// arrives in pieces.
#include <gtest/gtest.h>

#include "conversion/export_encoding.h"
#include "tests/core/test_support.h"

namespace quenlow {
namespace {

using testing::StringSource;
using namespace std::string_literals;

TEST(ExportEncoding, TheFirstBytesTellTheForm) {
  const struct {
    const char* name;
    // Heads holding NUL bytes carry the s suffix because a plain literal would end at its first
    // NUL: the cut header row would shrink from eight bytes to one quote.
    std::string head;
    ExportForm want;
  } cases[] = {
      {"UTF-16 little-endian mark", "\xFF\xFE\"\0A\0"s, ExportForm::kUtf16},
      {"UTF-16 big-endian mark", "\xFE\xFF\0\"\0A"s, ExportForm::kUtf16},
      {"little-endian without a mark", "\"\0A\0\"\0,\0\r\0\n\0"s, ExportForm::kUtf16},
      {"big-endian without a mark", "\0\"\0A\0\"\0\r\0\n"s, ExportForm::kUtf16},
      // Only the header line shows the pattern; what follows it is data.
      {"little-endian, a header cut by the look", "\"\0N\0a\0m\0"s, ExportForm::kUtf16},
      {"UTF-8 mark", "\xEF\xBB\xBF\"A\",\"B\"\r\n", ExportForm::kUtf8Marked},
      {"a mark only", "\xEF\xBB\xBF", ExportForm::kUtf8Marked},
      {"ANSI", "\"M\xFCller\",\"B\"\r\n", ExportForm::kPlain},
      {"UTF-8 without a mark", "\"M\xC3\xBCller\"\r\n", ExportForm::kPlain},
      {"NULs in a later line only", "\"A\",\"B\"\r\nx\0y\0z\0"s, ExportForm::kPlain},
      {"a first line too short to make a pattern", "A\0\r\n\"B\"\r\n"s, ExportForm::kPlain},
      {"NULs in every byte but not every other one", "\"A\0\0B\"\r\n"s, ExportForm::kPlain},
      {"an empty export", "", ExportForm::kPlain},
      {"an empty header line", "\r\n\"A\"\r\n", ExportForm::kPlain},
  };
  for (const auto& c : cases) EXPECT_EQ(ClassifyExportHead(c.head), c.want) << c.name;
}

// The form is asked for before the first ReadSome, so the bytes looked at to find it must still
// come out of the later reads.
TEST(ExportEncoding, EveryByteButTheMarkIsHandedOnInOrder) {
  // At least three times kExportHeadBytes long, so reading runs well past the bytes looked at, and
  // one lost or repeated where the two meet would show.
  std::string body = "\"Record\",\"Name\"\r\n";
  while (body.size() < 3 * kExportHeadBytes) body += "\"1\",\"M\xC3\xBCller\"\r\n";
  // Chunks of 1 split the three-byte mark, and kExportHeadBytes - 1 leaves the first piece one
  // byte short of a full head.
  for (size_t chunk : {size_t{1}, size_t{7}, kExportHeadBytes - 1, size_t{SIZE_MAX}}) {
    for (const std::string& mark : {std::string(kUtf8Mark), std::string()}) {
      SCOPED_TRACE(::testing::Message() << "chunk " << chunk << (mark.empty() ? "" : ", marked"));
      StringSource file(mark + body, chunk);
      ExportSource source(file);
      // The body holds UTF-8 letters in both runs, yet only the mark makes the form kUtf8Marked.
      EXPECT_EQ(source.form(), mark.empty() ? ExportForm::kPlain : ExportForm::kUtf8Marked);
      std::string got;
      char buf[500];
      while (size_t n = source.ReadSome(buf, sizeof buf)) got.append(buf, n);
      // Compared with body alone, so a mark handed on would fail here.
      EXPECT_EQ(got, body);
    }
  }
}

}  // namespace
}  // namespace quenlow
