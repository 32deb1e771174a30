// The late-bound client: argument passing, copy-back, error texts and code
// page conversion, against a small scripted server.
#include <gtest/gtest.h>

#include "groupware/automation.h"
#include "groupware/codepage.h"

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

}  // namespace
}  // namespace quenlow::gw
