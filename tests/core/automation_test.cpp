// The late-bound client: argument passing, copy-back, error texts and code
// page conversion, against a small scripted server.
#include <gtest/gtest.h>

#include <chrono>

#include "common/text_pieces.h"
#include "common/utf.h"
#include "groupware/automation.h"
#include "groupware/busy.h"
#include "platform/codepage.h"

namespace quenlow::gw {
namespace {

// Records each call and answers as told.
class ScriptedObject : public Dispatch {
 public:
  Outcome outcome = Outcome::kOk;
  CallError error;
  std::u16string ref_reply;  // written into every by-reference argument
  bool return_self = false;
  std::u16string last_member;
  CallKind last_kind = CallKind::kCall;
  std::vector<WireArg> last_args;

  Outcome Invoke(std::u16string_view member, CallKind kind, std::span<WireArg> args,
                 DispatchPtr* result, CallError* err) override {
    last_member = member;
    last_kind = kind;
    last_args.assign(args.begin(), args.end());
    for (auto& a : args) {
      if (a.type == WireArg::Type::kStringRef) a.text = ref_reply;
    }
    if (outcome != Outcome::kOk) {
      *err = error;
      return outcome;
    }
    if (return_self) *result = self.lock();
    return Outcome::kOk;
  }
  std::weak_ptr<ScriptedObject> self;
};

std::shared_ptr<ScriptedObject> NewObject() {
  auto o = std::make_shared<ScriptedObject>();
  o->self = o;
  return o;
}

TEST(Automation, ArgumentsCrossAsUtf16AndRefsCopyBackOnSuccessOnly) {
  auto server = NewObject();
  ObjectRef ref(server);
  server->ref_reply = u"M\u00fcller \u20ac";
  std::string value = "Jos\xe9";  // Windows-1252 e acute
  ref.Call("add", {Arg::Str("First Name"), Arg::Int(1), Arg::Ref(value)});
  ASSERT_EQ(server->last_args.size(), 3u);
  EXPECT_EQ(server->last_member, u"add");
  EXPECT_EQ(server->last_kind, CallKind::kCall);
  EXPECT_EQ(server->last_args[0].type, WireArg::Type::kString);
  EXPECT_EQ(server->last_args[0].text, u"First Name");
  EXPECT_EQ(server->last_args[1].type, WireArg::Type::kInt);
  EXPECT_EQ(server->last_args[1].number, 1);
  EXPECT_EQ(server->last_args[2].type, WireArg::Type::kStringRef);
  EXPECT_EQ(server->last_args[2].text, u"Jos\u00e9");
  EXPECT_EQ(value, "M\xfcller \x80");  // copied back through the code page

  server->outcome = Outcome::kFailed;
  server->ref_reply = u"changed";
  std::string kept = "kept";
  EXPECT_THROW(ref.Call("add", {Arg::Ref(kept)}), AutomationError);
  EXPECT_EQ(kept, "kept");

  server->outcome = Outcome::kOk;
  std::string empty;
  server->ref_reply = u"";
  ref.Read("Fields");
  EXPECT_EQ(server->last_kind, CallKind::kRead);
  EXPECT_TRUE(server->last_args.empty());
  ref.Call("Add", {Arg::Str("")});
  EXPECT_EQ(server->last_args[0].type, WireArg::Type::kString);  // not a missing value
}

TEST(Automation, ResultsAreReferencesAndEmptyOnesAreNeverCalled) {
  auto server = NewObject();
  ObjectRef ref(server);
  EXPECT_TRUE(ref.Read("Nothing").empty());
  server->return_self = true;
  EXPECT_EQ(ref.Read("Self").dispatch(), server);
  ObjectRef empty;
  try {
    empty.Read("Fields");
    FAIL() << "an empty reference was called";
  } catch (const AutomationError& e) {
    EXPECT_STREQ(e.what(), "Variant does not reference an automation object");
  }
}

TEST(Automation, ErrorTexts) {
  struct Case {
    Outcome outcome;
    uint32_t code;
    std::u16string description;
    const char* text;
  };
  const Case cases[] = {
      {Outcome::kFailed, kCodeException, u"Book exists already. . ", "Book exists already"},
      {Outcome::kFailed, kCodeException, u"Trailing blanks   ", "Trailing blanks"},
      {Outcome::kFailed, kCodeException, u"v1.0 kept inside", "v1.0 kept inside"},
      {Outcome::kFailed, kCodeException, u"Stra\u00dfe.", "Stra\xdf" "e"},
      {Outcome::kFailed, 0x80004005u, u"", "OLE error 80004005"},
      {Outcome::kFailed, 0x8000ABCDu, u" . ", "OLE error 8000ABCD"},
      {Outcome::kFailed, 0x1u, u"", "OLE error 00000001"},
      {Outcome::kUnknownName, kCodeUnknownName, u"ignored", "Method 'Logon' not supported by automation object"},
  };
  auto server = NewObject();
  ObjectRef ref(server);
  for (const auto& c : cases) {
    server->outcome = c.outcome;
    server->error = CallError{c.code, c.description};
    try {
      ref.Call("Logon", {});
      ADD_FAILURE() << c.text;
    } catch (const AutomationError& e) {
      EXPECT_EQ(std::string(e.what()), c.text);
    }
  }
}

TEST(Automation, CreateFailsWithTheCodeText) {
  InProcessActivator activator;
  try {
    ObjectRef::Create(activator, "No.Such.Class");
    FAIL();
  } catch (const AutomationError& e) {
    EXPECT_STREQ(e.what(), "OLE error 80040154");
  }
  activator.Register(u"Test.Class", [](DispatchPtr* out, CallError*) {
    *out = NewObject();
    return Outcome::kOk;
  });
  EXPECT_FALSE(ObjectRef::Create(activator, "Test.Class").empty());
}

using busy::Millis;
using busy::Rejection;
using namespace std::chrono_literals;

TEST(Busy, WhenAndHowSoonARejectedCallIsTriedAgain) {
  const struct {
    Rejection kind;
    Millis elapsed, limit;
    std::optional<Millis> pause;
  } cases[] = {
      {Rejection::kRetryLater, 0ms, 60s, 100ms},
      {Rejection::kRetryLater, 999ms, 60s, 100ms},
      {Rejection::kRetryLater, 1000ms, 60s, 250ms},
      {Rejection::kRetryLater, 59999ms, 60s, 250ms},
      {Rejection::kRetryLater, 60s, 60s, std::nullopt},
      {Rejection::kRetryLater, 0ms, 0ms, std::nullopt},  // a limit of zero: never again
      {Rejection::kOutright, 0ms, 60s, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(busy::NextPause(c.kind, c.elapsed, c.limit), c.pause)
        << static_cast<int>(c.kind) << " " << c.elapsed.count() << " " << c.limit.count();
  }
}

// Time that passes only when the policy waits.
class TestClock : public busy::Clock {
 public:
  Millis now{5000};
  std::vector<Millis> waits;
  Millis Now() override { return now; }
  void Wait(Millis pause) override {
    waits.push_back(pause);
    now += pause;
  }
};

// The process's policy on a test clock, with what its watcher is told.
class BusyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    policy().set_clock(&clock_);
    policy().set_watcher([this](Millis waited) { told_.push_back(waited); });
  }
  void TearDown() override {
    policy().set_clock(nullptr);
    policy().set_watcher(nullptr);
    policy().set_limit(busy::kDefaultLimit);
  }
  static busy::Policy& policy() { return busy::Current(); }

  TestClock clock_;
  std::vector<Millis> told_;
};

// Turns the first `rejections` attempts of every call away with `code`,
// writing into the by-reference strings as it does, then serves the call.
class BusyObject : public Dispatch {
 public:
  uint32_t rejections = 0;
  uint32_t code = kCodeRetryLater;
  std::vector<std::vector<WireArg>> attempts;

  Outcome Invoke(std::u16string_view, CallKind, std::span<WireArg> args, DispatchPtr*,
                 CallError* err) override {
    attempts.emplace_back(args.begin(), args.end());
    for (auto& a : args) a.text = u"scribbled";
    if (attempts.size() <= rejections) {
      *err = CallError{code, {}};
      return Outcome::kFailed;
    }
    for (auto& a : args) a.text = u"served";
    return Outcome::kOk;
  }
};

TEST_F(BusyTest, ARejectedCallGoesOutAgainAsFirstSentUntilItIsServed) {
  auto server = std::make_shared<BusyObject>();
  server->rejections = 14;
  ObjectRef ref(server);
  std::string value = "Jos\xe9";
  ref.Call("add", {Arg::Str("Title"), Arg::Int(1), Arg::Ref(value)});
  ASSERT_EQ(server->attempts.size(), 15u);
  for (const auto& attempt : server->attempts) {
    ASSERT_EQ(attempt.size(), 3u);
    EXPECT_EQ(attempt[0].text, u"Title");
    EXPECT_EQ(attempt[1].number, 1);
    EXPECT_EQ(attempt[2].text, u"Jos\u00e9") << "what a rejected attempt left went out";
  }
  EXPECT_EQ(value, "served");
  // Quick attempts for a second, then spaced out.
  std::vector<Millis> want(10, 100ms);
  want.insert(want.end(), 4, 250ms);
  EXPECT_EQ(clock_.waits, want);
  // Each pause is told how long the call has been turned away.
  EXPECT_EQ(told_, (std::vector<Millis>{0ms, 100ms, 200ms, 300ms, 400ms, 500ms, 600ms, 700ms,
                                        800ms, 900ms, 1000ms, 1250ms, 1500ms, 1750ms}));
}

TEST_F(BusyTest, WhatIsNotRetriedFailsAsAnyFailedCall) {
  const struct {
    const char* name;
    uint32_t code;
    Millis limit;
    size_t attempts;  // of a call turned away every time
    const char* text;
  } cases[] = {
      {"retry later, past a limit of 1 s", kCodeRetryLater, 1s, 11, "OLE error 8001010A"},
      // Without a filter COM says no more than "rejected": taken for busy.
      {"rejected, no filter asked", kCodeCallRejected, 1s, 11, "OLE error 80010001"},
      {"retry later, a limit of zero", kCodeRetryLater, 0s, 1, "OLE error 8001010A"},
      {"any other failure", kCodeFail, 60s, 1, "OLE error 80004005"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clock_.waits.clear();
    policy().set_limit(c.limit);
    auto server = std::make_shared<BusyObject>();
    server->rejections = 1000;
    server->code = c.code;
    std::string kept = "kept";
    try {
      ObjectRef(server).Call("add", {Arg::Ref(kept)});
      ADD_FAILURE() << "the call went through";
    } catch (const AutomationError& e) {
      EXPECT_STREQ(e.what(), c.text);
    }
    EXPECT_EQ(server->attempts.size(), c.attempts);
    EXPECT_EQ(kept, "kept");
  }
}

// Where a message filter is asked, its verdict stands: a call it gave up
// on comes back rejected, and is not tried once more behind its back.
TEST_F(BusyTest, AFiltersVerdictStands) {
  policy().set_limit(2s);
  EXPECT_EQ(policy().FilterPause(Rejection::kRetryLater, 0ms), 100ms);
  EXPECT_EQ(policy().FilterPause(Rejection::kRetryLater, 1500ms), 250ms);
  EXPECT_EQ(told_, (std::vector<Millis>{0ms, 1500ms}));

  struct Filtered : BusyObject {
    Rejection kind;
    Millis elapsed;
    Outcome Invoke(std::u16string_view m, CallKind k, std::span<WireArg> a, DispatchPtr* r,
                   CallError* e) override {
      // What COM does when its filter declines: the call fails rejected.
      if (!busy::Current().FilterPause(kind, elapsed)) {
        attempts.emplace_back();
        *e = CallError{kCodeCallRejected, {}};
        return Outcome::kFailed;
      }
      return BusyObject::Invoke(m, k, a, r, e);
    }
  };
  for (auto [kind, elapsed] : {std::pair{Rejection::kOutright, 0ms},
                               std::pair{Rejection::kRetryLater, 2000ms}}) {
    auto server = std::make_shared<Filtered>();
    server->kind = kind;
    server->elapsed = elapsed;
    EXPECT_THROW(ObjectRef(server).Read("RootAccount"), AutomationError);
    EXPECT_EQ(server->attempts.size(), 1u);
  }
  // The verdict was about that call: the next one that comes back rejected
  // without the filter's word is tried again.
  auto server = std::make_shared<BusyObject>();
  server->rejections = 2;
  server->code = kCodeCallRejected;
  ObjectRef(server).Read("RootAccount");
  EXPECT_EQ(server->attempts.size(), 3u);
}

TEST(CodePage, Windows1252RoundTripsEveryByte) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  std::u16string wide = Cp1252ToWide(all);
  EXPECT_EQ(wide[0x80], u'\u20ac');
  EXPECT_EQ(wide[0x9f], u'\u0178');
  EXPECT_EQ(wide[0xe9], u'\u00e9');
  EXPECT_EQ(wide[0x81], u'\u0081');
  EXPECT_EQ(WideToCp1252(wide), all);
  EXPECT_EQ(WideToCp1252(u"\u4e2d\U0001F600x"), "??x");
}

// The reused-storage conversions take ASCII many bytes at a time and hand
// anything else to the code page: one non-ASCII byte or character at every
// position of strings up to 40 long must come out as the code page says.
TEST(CodePage, ReusedStorageConversionsAgreeWithTheCodePage) {
  std::u16string wide;
  std::string narrow;
  for (size_t len = 0; len <= 40; ++len) {
    for (size_t at = 0; at <= len; ++at) {
      std::string bytes(len, 'a');
      for (size_t i = 0; i < len; ++i) bytes[i] = static_cast<char>('0' + i % 64);
      if (at < len) bytes[at] = '\x80';  // the euro sign
      AnsiToWide(bytes, &wide);
      ASSERT_EQ(wide, Cp1252ToWide(bytes)) << len << " " << at;
      WideToAnsi(wide, &narrow);
      ASSERT_EQ(narrow, bytes) << len << " " << at;
      if (at < len) wide[at] = u'\u4e2d';  // not in the code page
      WideToAnsi(wide, &narrow);
      if (at < len) bytes[at] = '?';
      ASSERT_EQ(narrow, bytes) << len << " " << at;
    }
  }
}

// A text in pieces must convert as the same text joined: pieces meeting at
// blanks, with characters of several bytes, broken UTF-8 at a piece's end,
// and a piece long enough to be converted a little at a time, cut where a
// character of several bytes stands.
TEST(CodePage, PiecesConvertAsTheirWholeDoes) {
  const std::string long_ascii(20000, 'a');
  const std::string long_cut = std::string(16383, 'b') + "\xe2\x82\xac" + std::string(100, 'c');
  const struct {
    StringEncoding encoding;
    std::vector<std::string> parts;
  } cases[] = {
      {StringEncoding::kAnsi, {"Dr.", " ", "Ren\xe9", " ", "M\x80ller"}},
      {StringEncoding::kAnsi, {"", " ", "", " ", ""}},
      {StringEncoding::kAnsi, {"x", " ", long_ascii + "\x9f", " ", "y"}},
      {StringEncoding::kUtf8, {"Ren\xc3\xa9", " ", "\xf0\x9f\x98\x80"}},
      {StringEncoding::kUtf8, {"broken \xc3", " ", "\xa9 alone", " ", "\xff"}},
      {StringEncoding::kUtf8, {long_cut, " ", long_ascii}},
  };
  for (const auto& c : cases) {
    std::string joined;
    std::vector<std::string_view> views;
    for (const std::string& part : c.parts) {
      joined += part;
      views.push_back(part);
    }
    const TextPieces pieces(c.encoding, views);
    std::u16string got = u"left over";
    ToWide(pieces, &got);
    const std::u16string whole = ToWide(c.encoding, joined);
    EXPECT_TRUE(got == whole) << joined.substr(0, 40);
    // What the writers append, a piece at a time.
    std::string utf8;
    EXPECT_TRUE(ForEachUtf8Piece(pieces, [&](std::string_view piece) {
      utf8 += piece;
      return true;
    }));
    EXPECT_EQ(utf8, utf::ToUtf8(whole)) << joined.substr(0, 40);
    // The comparison that spares a long variable its round trip, of the
    // pieces and of the same text whole.
    for (const TextPieces& text : {pieces, TextPieces(c.encoding, joined)}) {
      EXPECT_TRUE(ConvertsTo(text, whole)) << joined.substr(0, 40);
      EXPECT_FALSE(ConvertsTo(text, whole + u"x")) << joined.substr(0, 40);
      if (!whole.empty()) {
        EXPECT_FALSE(ConvertsTo(text, std::u16string_view(whole).substr(1)));
        std::u16string changed = whole;
        changed.back() ^= 1;
        EXPECT_FALSE(ConvertsTo(text, changed)) << joined.substr(0, 40);
      }
    }
  }
}

// What a backend that converts long texts itself does with a source: sizes
// its storage from Units(), fills it with Write(), and hands back what the
// server left in a by-reference argument only from a call that succeeded.
class SourceTakingObject : public Dispatch {
 public:
  bool TakesTextSources() const override { return true; }
  Outcome outcome = Outcome::kOk;
  std::u16string ref_reply;
  bool reply = false;  // whether the server writes ref_reply into by-reference arguments
  std::vector<std::u16string> received;
  std::vector<bool> as_source;

  Outcome Invoke(std::u16string_view, CallKind, std::span<WireArg> args, DispatchPtr*,
                 CallError* err) override {
    received.clear();
    as_source.clear();
    for (WireArg& a : args) {
      as_source.push_back(a.source != nullptr);
      std::u16string storage = a.text;
      if (a.source) {
        storage.assign(a.source->Units(), u'#');
        a.source->Write(storage);
      }
      received.push_back(storage);
      if (a.type != WireArg::Type::kStringRef || !reply) continue;
      if (!a.source) a.text = ref_reply;
      else if (outcome == Outcome::kOk) a.source->Returned(ref_reply);
    }
    if (outcome != Outcome::kOk) *err = CallError{kCodeFail, u"refused"};
    return outcome;
  }
};

// A value sent from its parts into a variable: the variable is written,
// and the caller told, only when a successful call changed the value; short
// and long, to a backend that takes texts and to one that takes sources.
TEST(Automation, ATextInPiecesByReferenceLandsInItsVariableOnlyWhenTheServerChangedIt) {
  const std::string long_phone(kLongText + 1000, '5');
  for (const std::string& number : {std::string("555 0100"), long_phone}) {
    const std::string_view parts[] = {number, " x", "21"};
    const TextPieces phone(StringEncoding::kAnsi, parts);
    const std::u16string sent = AnsiToWide(number + " x21");
    auto plain = NewObject();
    auto sourced = std::make_shared<SourceTakingObject>();
    sourced->reply = true;
    for (bool with_sources : {false, true}) {
      SCOPED_TRACE(std::to_string(number.size()) + (with_sources ? " sources" : " text"));
      DispatchPtr server = with_sources ? DispatchPtr(sourced) : DispatchPtr(plain);
      auto reply = [&](std::u16string text, Outcome outcome) {
        plain->ref_reply = sourced->ref_reply = std::move(text);
        plain->outcome = sourced->outcome = outcome;
      };
      auto received = [&] {
        return with_sources ? sourced->received.at(0) : plain->last_args.at(0).text;
      };
      std::string into = "untouched";
      bool changed = false;
      reply(sent, Outcome::kOk);
      ObjectRef(server).Call("add", {Arg::Ref(phone, &into, &changed)});
      EXPECT_TRUE(received() == sent);
      EXPECT_EQ(into, "untouched");
      EXPECT_FALSE(changed);

      reply(u"X", Outcome::kFailed);
      EXPECT_THROW(ObjectRef(server).Call("add", {Arg::Ref(phone, &into, &changed)}),
                   AutomationError);
      EXPECT_EQ(into, "untouched");
      EXPECT_FALSE(changed);

      reply(u"X", Outcome::kOk);
      ObjectRef(server).Call("add", {Arg::Ref(phone, &into, &changed)});
      EXPECT_EQ(into, "X");
      EXPECT_TRUE(changed);
    }
  }
}

TEST(Automation, ALongTextGoesToABackendThatConvertsItAsItsSource) {
  const std::string ascii(kLongText + 1000, 'a');
  // Characters of several bytes astride the pieces the text is converted in,
  // and a byte that is no UTF-8.
  std::string utf8;
  while (utf8.size() < 70000) utf8 += "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80z";
  utf8 += "\xff end";
  const struct {
    StringEncoding encoding;
    std::string value;
    bool source;  // long enough to go as a source
  } cases[] = {
      {StringEncoding::kAnsi, ascii + "Jos\xe9 \x80", true},
      {StringEncoding::kUtf8, utf8, true},
      {StringEncoding::kAnsi, "Jos\xe9", false},
      {StringEncoding::kUtf8, utf8.substr(0, 20000), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.substr(0, 20));
    auto server = std::make_shared<SourceTakingObject>();
    ObjectRef ref(server, c.encoding);
    const std::string_view halves[] = {std::string_view(c.value).substr(0, c.value.size() / 2),
                                       std::string_view(c.value).substr(c.value.size() / 2)};
    const TextPieces in_halves(c.encoding, halves);
    std::string variable = c.value;
    ref.Call("add", {Arg::Str("Title"), Arg::RefNotCopiedBack(c.value), Arg::Ref(variable),
                     Arg::RefNotCopiedBack(in_halves)});
    const std::u16string expected = ToWide(c.encoding, c.value);
    ASSERT_EQ(server->received.size(), 4u);
    EXPECT_FALSE(server->as_source[0]);
    for (size_t i = 1; i < 4; ++i) {
      EXPECT_EQ(server->as_source[i], c.source) << i;
      EXPECT_TRUE(server->received[i] == expected) << i;
    }
    EXPECT_EQ(variable, c.value);  // left as it was

    // What the server changed reaches the variable from a call that
    // succeeded, never from one that failed.
    server->reply = true;
    server->ref_reply = u"Ren\u00e9e";
    server->outcome = Outcome::kFailed;
    EXPECT_THROW(ref.Call("add", {Arg::Ref(variable)}), AutomationError);
    EXPECT_EQ(variable, c.value);
    server->outcome = Outcome::kOk;
    ref.Call("add", {Arg::Ref(variable)});
    EXPECT_EQ(variable, c.encoding == StringEncoding::kAnsi ? "Ren\xe9" "e" : "Ren\xc3\xa9" "e");
  }
}

}  // namespace
}  // namespace quenlow::gw
