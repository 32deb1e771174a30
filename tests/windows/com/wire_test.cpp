// The IDispatch wire in both directions: the client backend talking to the
// stand-in's IDispatch adapter, which serves a scripted object, so each
// behaviour can be pinned down without the whole stand-in behind it.
#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "groupware/automation.h"
#include "groupware/com_backend.h"
#include "groupware/system.h"
#include "standin/com/dispatch_server.h"

namespace quenlow::gw {
namespace {

using Arg = gw::Arg;

struct Received {
  std::u16string member;
  CallKind kind;
  std::vector<WireArg> args;
};

// A server object whose members are whatever the test says.
class Scripted : public Dispatch {
 public:
  using Member = std::function<Outcome(std::span<WireArg>, DispatchPtr*, CallError*)>;

  std::map<std::u16string, Member> members;
  std::vector<Received> received;

  Outcome Invoke(std::u16string_view member, CallKind kind, std::span<WireArg> args,
                 DispatchPtr* result, CallError* error) override {
    received.push_back({std::u16string(member), kind, {args.begin(), args.end()}});
    auto it = members.find(std::u16string(member));
    if (it == members.end()) {
      *error = CallError{kCodeUnknownName, {}};
      return Outcome::kUnknownName;
    }
    return it->second(args, result, error);
  }
};

Scripted::Member Succeeds() {
  return [](std::span<WireArg>, DispatchPtr*, CallError*) { return Outcome::kOk; };
}

Scripted::Member Fails(uint32_t code, std::u16string description) {
  return [=](std::span<WireArg>, DispatchPtr*, CallError* error) {
    *error = CallError{code, description};
    return Outcome::kFailed;
  };
}

// The scripted object as the client sees it after a round trip through COM.
ObjectRef OverCom(std::shared_ptr<Scripted> object) {
  auto exposed = standin::com::ExposeDispatch(object);
  EXPECT_TRUE(exposed);
  return ObjectRef(WrapIDispatch(std::move(exposed)));
}

std::string FailureText(const ObjectRef& object, std::string_view member) {
  try {
    object.Call(member, {});
  } catch (const AutomationError& e) {
    return e.what();
  }
  return "(no failure)";
}

TEST(ComWire, ArgumentsArriveInOrderWithTheirKindsAndTheNameAsSpelt) {
  auto server = std::make_shared<Scripted>();
  server->members[u"add"] = Succeeds();
  server->members[u"Fields"] = Succeeds();
  ObjectRef object = OverCom(server);

  std::string value = "Dr";
  object.Call("add", {Arg::Str("Title"), Arg::Int(1), Arg::Ref(value), Arg::Str("")});
  object.Read("Fields");

  ASSERT_EQ(server->received.size(), 2u);
  const Received& call = server->received[0];
  EXPECT_EQ(call.member, u"add");
  EXPECT_EQ(call.kind, CallKind::kCall);
  ASSERT_EQ(call.args.size(), 4u);
  EXPECT_EQ(call.args[0].type, WireArg::Type::kString);
  EXPECT_EQ(call.args[0].text, u"Title");
  EXPECT_EQ(call.args[1].type, WireArg::Type::kInt);
  EXPECT_EQ(call.args[1].number, 1);
  EXPECT_EQ(call.args[2].type, WireArg::Type::kStringRef);
  EXPECT_EQ(call.args[2].text, u"Dr");
  // An empty string is still a string: the adapter refuses VT_EMPTY, so a
  // missing argument would have failed the call.
  EXPECT_EQ(call.args[3].type, WireArg::Type::kString);
  EXPECT_EQ(call.args[3].text, u"");
  EXPECT_EQ(server->received[1].member, u"Fields");
  EXPECT_EQ(server->received[1].kind, CallKind::kRead);
}

TEST(ComWire, EachSpellingOfANameReachesTheServerAsSent) {
  auto server = std::make_shared<Scripted>();
  server->members[u"item"] = Succeeds();
  server->members[u"Item"] = Succeeds();
  ObjectRef object = OverCom(server);
  object.Call("item", {Arg::Str("a")});
  object.Call("Item", {Arg::Str("b")});
  object.Call("item", {Arg::Str("c")});
  ASSERT_EQ(server->received.size(), 3u);
  EXPECT_EQ(server->received[0].member, u"item");
  EXPECT_EQ(server->received[1].member, u"Item");
  EXPECT_EQ(server->received[2].member, u"item");
}

TEST(ComWire, NonAsciiTextCrossesThroughTheAnsiCodePage) {
  if (::GetACP() != 1252) GTEST_SKIP() << "needs the Windows-1252 code page";
  auto server = std::make_shared<Scripted>();
  server->members[u"Add"] = [](std::span<WireArg> args, DispatchPtr*, CallError*) {
    args[0].text = u"Stra\u00dfe \u20ac \u4e2d";  // the last one has no 1252 byte
    return Outcome::kOk;
  };
  ObjectRef object = OverCom(server);
  std::string name = "M\xfcller \x80";
  object.Call("Add", {Arg::Ref(name)});
  EXPECT_EQ(server->received[0].args[0].text, u"M\u00fcller \u20ac");
  EXPECT_EQ(name, "Stra\xdf" "e \x80 ?");
}

TEST(ComWire, ByReferenceStringsComeBackOnlyFromSuccessfulCalls) {
  auto server = std::make_shared<Scripted>();
  auto rewrite = [](std::span<WireArg> args) {
    for (WireArg& a : args) a.text += u"!";
  };
  server->members[u"Grow"] = [=](std::span<WireArg> args, DispatchPtr*, CallError*) {
    rewrite(args);
    return Outcome::kOk;
  };
  server->members[u"GrowThenFail"] = [=](std::span<WireArg> args, DispatchPtr*,
                                         CallError* error) {
    rewrite(args);
    *error = CallError{kCodeFail, u"refused"};
    return Outcome::kFailed;
  };
  server->members[u"Keep"] = Succeeds();
  ObjectRef object = OverCom(server);

  std::string first = "one", second = "";
  object.Call("Grow", {Arg::Ref(first), Arg::Str("by value"), Arg::Ref(second)});
  EXPECT_EQ(first, "one!");
  EXPECT_EQ(second, "!");

  std::string kept = "two";
  EXPECT_THROW(object.Call("GrowThenFail", {Arg::Ref(kept)}), AutomationError);
  EXPECT_EQ(kept, "two");

  std::string same = "three";
  object.Call("Keep", {Arg::Ref(same)});
  EXPECT_EQ(same, "three");
}

TEST(ComWire, ReturnedObjectsAreCallableAndNothingIsAnEmptyReference) {
  auto child = std::make_shared<Scripted>();
  child->members[u"Name"] = Succeeds();
  auto server = std::make_shared<Scripted>();
  server->members[u"Child"] = [child](std::span<WireArg>, DispatchPtr* result,
                                      CallError*) {
    *result = child;
    return Outcome::kOk;
  };
  server->members[u"Nothing"] = Succeeds();
  ObjectRef object = OverCom(server);

  ObjectRef got = object.Read("Child");
  ASSERT_FALSE(got.empty());
  got.Read("Name");
  EXPECT_EQ(child->received.size(), 1u);

  ObjectRef none = object.Read("Nothing");
  EXPECT_TRUE(none.empty());
  try {
    none.Read("Name");
    FAIL() << "calling on an empty reference must fail";
  } catch (const AutomationError& e) {
    EXPECT_STREQ(e.what(), kNoObjectText);
  }
}

TEST(ComWire, FailuresCarryTheTextAUserSees) {
  // A code the system has a text for, and what the system says about it.
  constexpr uint32_t kAccessDenied = 0x80070005u;
  const std::string system_text = sys::ErrorText(kAccessDenied);
  ASSERT_FALSE(system_text.empty());
  EXPECT_EQ(system_text.find_first_of("\r\n"), std::string::npos);

  struct Case {
    const char* what;
    uint32_t code;
    std::u16string description;
    std::string expected;
  } cases[] = {
      {"description as given", kCodeFail, u"Book is locked", "Book is locked"},
      {"trailing blanks and full stops go", kCodeFail, u"Disk full. . ..  ",
       "Disk full"},
      {"inner full stops stay", kCodeFail, u"e.g. this. That.", "e.g. this. That"},
      {"nothing left of it: system text", kAccessDenied, u" . ", system_text},
      {"no description: system text", kAccessDenied, u"", system_text},
      {"no text anywhere", 0x8004DEADu, u"", "OLE error 8004DEAD"},
  };
  auto server = std::make_shared<Scripted>();
  ObjectRef object = OverCom(server);
  for (const Case& c : cases) {
    server->members[u"Go"] = Fails(c.code, c.description);
    EXPECT_EQ(FailureText(object, "Go"), c.expected) << c.what;
  }
  EXPECT_EQ(FailureText(object, "Frobnicate"),
            "Method 'Frobnicate' not supported by automation object");
}

// A bare IDispatch that records what the client sends and answers as told,
// for what the adapter would hide: flags, VARIANT types, name look-ups and
// the ways a server can report an exception.
class Recorder final : public IDispatch {
 public:
  HRESULT answer = S_OK;
  EXCEPINFO exception{};
  bool deferred = false;
  int lookups = 0;
  WORD flags = 0;
  std::vector<VARTYPE> types;  // as they sit in rgvarg
  std::u16string first_string;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (riid == IID_IUnknown || riid == IID_IDispatch) {
      *out = this;
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // Lives on the test's stack.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID,
                                          DISPID* ids) override {
    ++lookups;
    if (std::u16string_view(reinterpret_cast<const char16_t*>(names[0])) == u"Nope") {
      ids[0] = DISPID_UNKNOWN;
      return DISP_E_UNKNOWNNAME;
    }
    ids[0] = 7;
    return S_OK;
  }
  static HRESULT STDAPICALLTYPE FillIn(EXCEPINFO* e) {
    e->bstrDescription = com::unique_bstr(u"filled in later").detach();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD f, DISPPARAMS* p,
                                   VARIANT*, EXCEPINFO* info, UINT*) override {
    flags = f;
    types.clear();
    for (UINT i = 0; i < p->cArgs; ++i) types.push_back(V_VT(&p->rgvarg[i]));
    if (p->cArgs > 0 && V_VT(&p->rgvarg[p->cArgs - 1]) == VT_BSTR) {
      BSTR b = V_BSTR(&p->rgvarg[p->cArgs - 1]);
      first_string = b ? std::u16string(com::unique_bstr::View(b)) : u"(null)";
    }
    if (answer == DISP_E_EXCEPTION) {
      *info = exception;
      if (deferred) {
        info->pfnDeferredFillIn = &FillIn;
      } else {
        info->bstrDescription = com::unique_bstr(u"server words").detach();
      }
    }
    return answer;
  }
};

TEST(ComClient, SendsWhatIDispatchExpectsAndLooksNamesUpEveryTime) {
  Recorder recorder;
  DispatchPtr object = WrapIDispatch(com::com_ptr<IDispatch>::copy_from(&recorder));
  DispatchPtr result;
  CallError error;
  WireArg args[] = {{WireArg::Type::kString, u"", 0},
                    {WireArg::Type::kInt, u"", 5},
                    {WireArg::Type::kStringRef, u"x", 0}};

  ASSERT_EQ(object->Invoke(u"M", CallKind::kCall, args, &result, &error), Outcome::kOk);
  EXPECT_EQ(recorder.flags, DISPATCH_METHOD);
  EXPECT_EQ(recorder.types, (std::vector<VARTYPE>{VT_BSTR | VT_BYREF, VT_I4, VT_BSTR}));
  EXPECT_EQ(recorder.first_string, u"");  // a real empty BSTR, not a null one
  EXPECT_TRUE(result == nullptr);

  ASSERT_EQ(object->Invoke(u"M", CallKind::kRead, {}, &result, &error), Outcome::kOk);
  EXPECT_EQ(recorder.flags, DISPATCH_METHOD | DISPATCH_PROPERTYGET);
  EXPECT_EQ(recorder.lookups, 2);

  EXPECT_EQ(object->Invoke(u"Nope", CallKind::kCall, {}, &result, &error),
            Outcome::kUnknownName);
}

TEST(ComClient, ServerFailuresBecomeCodeAndDescription) {
  struct Case {
    const char* what;
    HRESULT answer;
    SCODE scode;
    WORD wcode;
    bool deferred;
    uint32_t code;
    std::u16string description;
  } cases[] = {
      {"exception with scode", DISP_E_EXCEPTION, E_ACCESSDENIED, 0, false,
       0x80070005u, u"server words"},
      {"exception with wCode only", DISP_E_EXCEPTION, 0, 5, false, 0x80040205u,
       u"server words"},
      {"details filled in on demand", DISP_E_EXCEPTION, E_FAIL, 0, true, kCodeFail,
       u"filled in later"},
      {"plain failing HRESULT", static_cast<HRESULT>(0x80020005u), 0, 0, false,
       0x80020005u, u""},  // DISP_E_TYPEMISMATCH
  };
  for (const Case& c : cases) {
    Recorder recorder;
    recorder.answer = c.answer;
    recorder.exception.scode = c.scode;
    recorder.exception.wCode = c.wcode;
    recorder.deferred = c.deferred;
    DispatchPtr object = WrapIDispatch(com::com_ptr<IDispatch>::copy_from(&recorder));
    DispatchPtr result;
    CallError error;
    EXPECT_EQ(object->Invoke(u"M", CallKind::kCall, {}, &result, &error),
              Outcome::kFailed)
        << c.what;
    EXPECT_EQ(error.code, c.code) << c.what;
    EXPECT_EQ(error.description, c.description) << c.what;
  }
}

}  // namespace
}  // namespace quenlow::gw
