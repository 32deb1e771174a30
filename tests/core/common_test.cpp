// The text rules every layer shares: UTF-8 <-> UTF-16 with U+FFFD for
// whatever is not valid, the ASCII case fold, hex digits and whole numbers,
// and text as JSON strings.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "common/ascii.h"
#include "common/json_text.h"
#include "common/sha256.h"
#include "common/utf.h"
#include "common/utf8_path.h"

namespace quenlow {
namespace {

using namespace std::literals;

// Shows bytes and units as hex, so a failing row says which piece went wrong.
std::string Hex(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    ascii::AppendHex(out, static_cast<unsigned char>(c), 2);
    out += ' ';
  }
  return out;
}
std::string Hex(std::u16string_view units) {
  std::string out;
  for (char16_t u : units) {
    ascii::AppendHex(out, u, 4);
    out += ' ';
  }
  return out;
}

struct Both {
  std::string utf8;
  std::u16string utf16;
};

TEST(Utf, ValidTextConvertsBothWaysUnchanged) {
  const Both rows[] = {
      {"", u""},
      {"a\0b"s, u"a\0b"s},                             // a NUL is a character like any other
      {"\xC2\x80", u"\u0080"},                         // the smallest of each length...
      {"\xDF\xBF", u"\u07FF"},                         // ...and the largest
      {"\xE0\xA0\x80", u"\u0800"},
      {"\xED\x9F\xBF", u"\uD7FF"},                     // just below the surrogates
      {"\xEE\x80\x80", u"\uE000"},                     // just above them
      {"\xEF\xBF\xBD", u"\uFFFD"},
      {"\xEF\xBF\xBF", u"\uFFFF"},
      {"\xF0\x90\x80\x80", u"\U00010000"},             // a surrogate pair
      {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {"Gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80!", u"Gr\u00FC\u00DF \U0001F600!"},
  };
  for (const Both& row : rows) {
    SCOPED_TRACE(Hex(row.utf8));
    EXPECT_EQ(utf::ToUtf16(row.utf8), row.utf16);
    EXPECT_EQ(utf::ToUtf8(row.utf16), row.utf8);
  }
}

TEST(Utf, EachIllFormedPieceOfUtf8BecomesOneReplacement) {
  const Both rows[] = {
      {"a\xFF" "b", u"a\uFFFDb"},
      {"\x80\xBF", u"\uFFFD\uFFFD"},                      // continuations with no lead
      {"\xC0\xAF", u"\uFFFD\uFFFD"},                      // overlong '/': C0 leads nothing
      {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},            // overlong in three bytes
      {"\xF0\x8F\xBF\xBF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // overlong in four
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // a surrogate spelt in UTF-8
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
      {"\xF5\x80", u"\uFFFD\uFFFD"},
      {"\xFE\xFF", u"\uFFFD\uFFFD"},
      // A sequence cut short is one piece, and the byte that cuts it starts
      // the next, whether text ends there or goes on.
      {"\xE2\x82", u"\uFFFD"},
      {"x\xF0\x9F\x98", u"x\uFFFD"},
      {"\xE2\x82" "A", u"\uFFFDA"},
      {"\xF0\x9F\xE2\x82\xAC", u"\uFFFD\u20AC"},
  };
  for (const Both& row : rows) {
    SCOPED_TRACE(Hex(row.utf8));
    EXPECT_EQ(utf::ToUtf16(row.utf8), row.utf16) << Hex(utf::ToUtf16(row.utf8));
  }
}

TEST(Utf, LoneSurrogatesBecomeReplacementsInUtf8) {
  const Both rows[] = {
      {"a\xEF\xBF\xBD", u"a\xD800"},                  // a high one at the end
      {"\xEF\xBF\xBD!", u"\xDC00!"},                  // a low one first
      {"\xEF\xBF\xBD" "A", u"\xD800" "A"},            // a high one before no low one
      {"\xEF\xBF\xBD\xEF\xBF\xBD", u"\xDC00\xD800"},  // a pair the wrong way round
      {"\xEF\xBF\xBD\xF0\x90\x80\x80", u"\xD800\xD800\xDC00"},
  };
  for (const Both& row : rows) {
    SCOPED_TRACE(Hex(row.utf16));
    EXPECT_EQ(utf::ToUtf8(row.utf16), row.utf8) << Hex(utf::ToUtf8(row.utf16));
  }
}

// Callers of EncodeUtf8 make kMaxUtf8PerUnit bytes of room per unit and
// no more: every single unit must fit, and come back as it went unless it
// is a surrogate.
TEST(Utf, EveryUnitFitsTheRoomEncodeUtf8IsGiven) {
  for (uint32_t u = 0; u <= 0xFFFF; ++u) {
    const std::u16string unit(1, static_cast<char16_t>(u));
    char room[utf::kMaxUtf8PerUnit + 1] = {};
    room[utf::kMaxUtf8PerUnit] = '#';
    const size_t n = utf::EncodeUtf8(room, unit);
    ASSERT_LE(n, utf::kMaxUtf8PerUnit) << u;
    ASSERT_EQ(room[utf::kMaxUtf8PerUnit], '#') << u;
    const bool surrogate = u >= 0xD800 && u <= 0xDFFF;
    ASSERT_EQ(utf::ToUtf16(std::string_view(room, n)), surrogate ? std::u16string(u"\uFFFD") : unit) << u;
  }
}

TEST(Ascii, OnlyAToZFold) {
  struct Row {
    std::u16string name;
    const char* lower;
    bool equal;
  };
  const Row rows[] = {
      {u"AddressBookEntries", "addressbookentries", true},
      {u"ITEM", "item", true},
      {u"item", "items", false},
      {u"@", "`", false},         // 0x40 and 0x60: a fold by setting bit 5 mixes them
      {u"[", "{", false},         // so are 0x5B and 0x7B
      {u"\u0130tem", "item", false},  // dotted capital I is not ASCII
      {u"\u0149", "I", false},    // nor anything whose low byte is ASCII
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.lower);
    EXPECT_EQ(ascii::EqualIgnoringCase(std::u16string_view(row.name), std::string_view(row.lower)),
              row.equal);
  }
  EXPECT_TRUE(ascii::EqualIgnoringCase("Session.LOGIN"sv, "session.login"sv));
}

TEST(Ascii, HexDigitsAreLowerCaseAndPadded) {
  std::string out;
  ascii::AppendHex(out, 0xDEADBEEF, 8);
  ascii::AppendHex(out, 0x1F, 4);
  ascii::AppendHex(out, 0, 2);
  EXPECT_EQ(out, "deadbeef001f00");
}

TEST(Ascii, ParseWholeTakesDigitsAloneAndRefusesOverflow) {
  struct Row {
    const char* text;
    bool ok;
    int64_t value;
  };
  const Row unsigned32[] = {
      {"0", true, 0},           {"007", true, 7},      {"4294967295", true, 4294967295},
      {"4294967296", false, 0}, {"", false, 0},        {"+1", false, 0},
      {"-1", false, 0},         {" 1", false, 0},      {"1 ", false, 0},
      {"1a", false, 0},         {"0x1", false, 0},
  };
  for (const Row& row : unsigned32) {
    uint32_t v = 77;
    EXPECT_EQ(ascii::ParseWhole(row.text, &v), row.ok) << row.text;
    EXPECT_EQ(static_cast<int64_t>(v), row.ok ? row.value : 77) << row.text << ": a refusal leaves the value alone";
  }
  const Row signed32[] = {
      {"-2147483648", true, -2147483648LL}, {"2147483647", true, 2147483647},
      {"-0", true, 0},                      {"2147483648", false, 0},
      {"-2147483649", false, 0},            {"-", false, 0},
      {"--1", false, 0},                    {"+5", false, 0},
  };
  for (const Row& row : signed32) {
    int32_t v = 77;
    EXPECT_EQ(ascii::ParseWhole(row.text, &v), row.ok) << row.text;
    EXPECT_EQ(static_cast<int64_t>(v), row.ok ? row.value : 77) << row.text;
  }
  uint32_t hex = 0;
  EXPECT_TRUE(ascii::ParseWhole("00c0ffee", &hex, 16));
  EXPECT_EQ(hex, 0xC0FFEEu);
}

}  // namespace
}  // namespace quenlow

namespace quenlow {
namespace {

// The published vectors, and lengths on each side of where the padding
// needs a second block; every input fed whole and in two pieces split at
// every byte, so no block edge is missed.
// Every writer's JSON strings read as nlohmann::json would dump them, and
// text that is no UTF-8 never makes a line a JSON reader refuses.
TEST(JsonText, EscapesAsTheLibraryDumpsAndReplacesWhatIsNoUtf8) {
  const struct {
    std::string in;
    std::string out;
  } valid[] = {
      {"", ""},
      {"plain", "plain"},
      {"say \"hi\" \\ there", "say \\\"hi\\\" \\\\ there"},
      {"\b\f\n\r\t", "\\b\\f\\n\\r\\t"},
      {"\x01\x1f", "\\u0001\\u001f"},
      {"\x7f", "\x7f"},
      {"Stra\xc3\x9f" "e \xe2\x82\xac \xf0\x9f\x98\x80", "Stra\xc3\x9f" "e \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"/<>", "/<>"},
  };
  for (const auto& c : valid) {
    std::string got = "[";
    json_text::AppendEscaped(got, c.in);
    EXPECT_EQ(got, "[" + c.out) << Hex(c.in);
    std::string quoted;
    json_text::AppendQuoted(quoted, c.in);
    EXPECT_EQ(quoted, nlohmann::json(c.in).dump()) << Hex(c.in);
  }
  const std::string kFffd = "\xef\xbf\xbd";
  const struct {
    std::string in;
    std::string out;
  } ill_formed[] = {
      {"\xff", kFffd},
      {"a\x80z", "a" + kFffd + "z"},
      {"cut \xe2\x82", "cut " + kFffd},
      {"\xc0\xaf", kFffd + kFffd},
      {"\xed\xa0\x80", kFffd + kFffd + kFffd},  // a surrogate written as UTF-8
  };
  for (const auto& c : ill_formed) {
    std::string quoted;
    json_text::AppendQuoted(quoted, c.in);
    EXPECT_EQ(quoted, "\"" + c.out + "\"") << Hex(c.in);
    EXPECT_EQ(nlohmann::json::parse(quoted).get<std::string>(), c.out) << Hex(c.in);
  }
}

// A name beyond the ANSI code page survives the way into a path and back.
TEST(Utf, PathsComeFromUtf8AndGoBackUnchanged) {
  const std::string folder = "\xc3\x84rger";
  const std::string name = "\xc3\xbc" "ber \xe2\x82\xac \xf0\x9f\x98\x80.txt";
  const std::filesystem::path p = utf::PathFromUtf8(folder) / utf::PathFromUtf8(name);
  EXPECT_EQ(p.filename().u16string(), u"\u00fcber \u20ac \U0001F600.txt");
  EXPECT_EQ(utf::PathToUtf8(p.parent_path()), folder);
  EXPECT_EQ(utf::PathToUtf8(p.filename()), name);
  EXPECT_EQ(utf::PathToUtf8(utf::PathFromUtf8("")), "");
}

TEST(Sha256, DigestsMatchTheStandardWhateverThePieces) {
  auto pattern = [](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += static_cast<char>((i * 7 + 1) & 0xFF);
    return s;
  };
  const struct {
    std::string input;
    const char* digest;
  } rows[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {pattern(55), "16fa57a0a3423a715d594516339f36189d6b5f93754a9714fef202616a9fabfe"},
      {pattern(56), "c37b44e5f1b18554b36966f4f8e08bfbf3164c4b6c10374d12d89850892073c5"},
      {pattern(63), "bbba992d2c85af960fb2987a1fd05e0aa82a3db3c740dd8982a9e273b75e36a3"},
      {pattern(64), "66bd4633ed6f71c4ecfa4763bf7ba1c8ec7612de9aa6c0578a7b675207c71e0b"},
      {pattern(65), "9f7dc47107b750a1f3d35db5d9547f24ef40da5b731b9540d4f43710a154f6c9"},
      {pattern(119), "a3ed307b730fa77c07531300c6e4a282330011d4d4caf6bb7b63ae05950f4b66"},
  };
  for (const auto& row : rows) {
    for (size_t split = 0; split <= row.input.size(); ++split) {
      Sha256 sha;
      sha.Update(std::string_view());  // nothing, from nowhere: no change
      sha.Update(std::string_view(row.input).substr(0, split));
      sha.Update(std::string_view(row.input).substr(split));
      ASSERT_EQ(sha.HexDigest(), row.digest) << row.input.size() << " bytes split at " << split;
    }
  }
  Sha256 million;
  const std::string chunk(1000, 'a');
  for (int i = 0; i < 1000; ++i) million.Update(chunk);
  EXPECT_EQ(million.HexDigest(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

}  // namespace
}  // namespace quenlow
