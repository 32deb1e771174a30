// The IDispatch wire in both directions: the client backend talking to the
// stand-in's IDispatch adapter, which serves a scripted object, so each
// behaviour can be pinned down without the whole stand-in behind it.
#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/text_pieces.h"
#include "groupware/automation.h"
#include "groupware/client_texts.h"
#include "groupware/com_backend.h"
#include "platform/system.h"
#include "standin/com/dispatch_server.h"

namespace quenlow::gw {
namespace {

using Arg = gw::Arg;

// Checks Automation calls by scripting one end and reading back what reached it. Scripted copies a
// call into received, then lets a handler from its map change the arguments, set a result or
// report a failure. OverCom exposes such an object as an IDispatch and wraps that again for the
// client, so the ComWire tests cross both translations. The ComServer test leaves the client out
// and hands Invoke raw VARIANTs, while the ComClient tests leave the adapter out and talk to
// Recorder, a bare IDispatch. A handler must be in the map before the call that needs it.
struct Received {
  std::u16string member;
  CallKind kind;
  std::vector<WireArg> args;
};

// A server object whose members are whatever the test says.
class Scripted : public Dispatch {
 public:
  using Member = std::function<Outcome(std::span<WireArg>, DispatchPtr*, CallError*)>;

  // Keys match exactly, case included, so "item" and "Item" are two separate members.
  std::map<std::u16string, Member> members;
  // Calls in order of arrival, including calls to names that members does not hold.
  std::vector<Received> received;

  Outcome Invoke(std::u16string_view member, CallKind kind, std::span<WireArg> args,
                 DispatchPtr* result, CallError* error) override {
    // The copy is taken before the handler runs, so received keeps the text as it was sent even
    // when the handler then rewrites its arguments. Several tests compare the two.
    received.push_back({std::u16string(member), kind, {args.begin(), args.end()}});
    auto it = members.find(std::u16string(member));
    if (it == members.end()) {
      *error = CallError{kCodeUnknownName, {}};
      return Outcome::kUnknownName;
    }
    // The handler gets the caller's own span, not the recorded copy, so what it writes there can
    // travel back to the client.
    return it->second(args, result, error);
  }
};

// Leaves the result untouched, so a call to such a member succeeds and returns no object.
Scripted::Member Succeeds() {
  return [](std::span<WireArg>, DispatchPtr*, CallError*) { return Outcome::kOk; };
}

// The lambda captures code and description by value, because it is stored in the map and runs long
// after this function has returned.
Scripted::Member Fails(uint32_t code, std::u16string description) {
  return [=](std::span<WireArg>, DispatchPtr*, CallError* error) {
    *error = CallError{code, description};
    return Outcome::kFailed;
  };
}

// The scripted object as the client sees it after a round trip through COM.
ObjectRef OverCom(std::shared_ptr<Scripted> object) {
  // The adapter shares ownership of the object, so a test can keep its own pointer and look at
  // received afterwards.
  auto exposed = standin::com::ExposeDispatch(object);
  EXPECT_TRUE(exposed);
  return ObjectRef(WrapIDispatch(std::move(exposed)));
}

// Turns a failure into text that can be compared. A call that wrongly succeeds yields "(no
// failure)" and shows up as a mismatch; an exception of another type passes through and fails the
// test.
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
  // Mixes the argument forms on purpose: COM carries arguments last to first, so a missed reversal
  // at either end would put "Title" in the wrong place.
  object.Call("add", {Arg::Str("Title"), Arg::Int(1), Arg::Ref(value), Arg::Str("")});
  object.Read("Fields");

  // ASSERT rather than EXPECT, because the lines below index into the vector and must not run if a
  // call is missing.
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
  // Going back to the first spelling after the second shows that neither replaces the other.
  // Folding case, or reusing the name last seen, would change one of the three recorded members.
  object.Call("item", {Arg::Str("c")});
  ASSERT_EQ(server->received.size(), 3u);
  EXPECT_EQ(server->received[0].member, u"item");
  EXPECT_EQ(server->received[1].member, u"Item");
  EXPECT_EQ(server->received[2].member, u"item");
}

TEST(ComWire, NonAsciiTextCrossesThroughTheAnsiCodePage) {
  // The byte strings below are written in Windows-1252, where \xfc is u-umlaut and \x80 is the
  // euro sign; under another code page they would stand for other characters.
  if (::GetACP() != 1252) GTEST_SKIP() << "needs the Windows-1252 code page";
  auto server = std::make_shared<Scripted>();
  // Replaces the argument outright, so one call tests both directions: bytes to UTF-16 going in,
  // UTF-16 to bytes coming back.
  server->members[u"Add"] = [](std::span<WireArg> args, DispatchPtr*, CallError*) {
    args[0].text = u"Stra\u00dfe \u20ac \u4e2d";  // the last one has no 1252 byte
    return Outcome::kOk;
  };
  ObjectRef object = OverCom(server);
  std::string name = "M\xfcller \x80";
  object.Call("Add", {Arg::Ref(name)});
  // Shows the text as it arrived, since the recording was made before the handler overwrote it.
  EXPECT_EQ(server->received[0].args[0].text, u"M\u00fcller \u20ac");
  // The literal is split because a hex escape takes as many hex digits as follow: unsplit, the "e"
  // would become part of \xdf. The Chinese character comes back as "?".
  EXPECT_EQ(name, "Stra\xdf" "e \x80 ?");
}

TEST(ComWire, ByReferenceStringsComeBackOnlyFromSuccessfulCalls) {
  auto server = std::make_shared<Scripted>();
  // Appends to by-value arguments too, so the test can tell a change that was copied back from one
  // that was dropped.
  auto rewrite = [](std::span<WireArg> args) {
    for (WireArg& a : args) a.text += u"!";
  };
  server->members[u"Grow"] = [=](std::span<WireArg> args, DispatchPtr*, CallError*) {
    rewrite(args);
    return Outcome::kOk;
  };
  // Changes the text before failing, so an unchanged caller's string proves that the client
  // discarded the change, not that there was none.
  server->members[u"GrowThenFail"] = [=](std::span<WireArg> args, DispatchPtr*,
                                         CallError* error) {
    rewrite(args);
    *error = CallError{kCodeFail, u"refused"};
    return Outcome::kFailed;
  };
  server->members[u"Keep"] = Succeeds();
  ObjectRef object = OverCom(server);

  // Short values, and long ones, which the backend converts straight into
  // their BSTRs and compares where they lie when they come back.
  const std::string long_value = std::string(kLongText + 1000, 'a') + "Jos\xe9 \x80";
  // The long value also ends in non-ASCII bytes, so its conversion is more than widening plain
  // letters.
  for (const std::string& value : {std::string("one"), long_value}) {
    // Traces the length rather than the value, which would flood the log for the long string.
    SCOPED_TRACE(value.size());
    std::string first = value, second = "";
    // A by-value argument sits between two references, so copying back by the wrong position would
    // show. With "one", first becomes "one!" and second goes from empty to "!".
    object.Call("Grow", {Arg::Ref(first), Arg::Str("by value"), Arg::Ref(second)});
    // EXPECT_TRUE on a comparison, unlike EXPECT_EQ, does not print both strings in full when they
    // differ.
    EXPECT_TRUE(server->received.back().args[0].text == AnsiToWide(value));
    EXPECT_EQ(first, value + "!");
    EXPECT_EQ(second, "!");

    std::string sent = value;
    // second enters holding "!" from the previous call and leaves as "!!", so copying back still
    // works beside an argument that has opted out of it.
    object.Call("Grow", {Arg::RefNotCopiedBack(sent), Arg::Ref(second)});
    EXPECT_TRUE(server->received.back().args[0].text == AnsiToWide(value));
    EXPECT_EQ(sent, value);  // not copied back, so nothing comes back into it
    EXPECT_EQ(second, "!!");

    std::string kept = value;
    EXPECT_THROW(object.Call("GrowThenFail", {Arg::Ref(kept)}), AutomationError);
    EXPECT_EQ(kept, value);

    std::string same = value;
    // The server leaves the text alone here, so the value must survive the round trip unchanged,
    // non-ASCII bytes included.
    object.Call("Keep", {Arg::Ref(same)});
    EXPECT_EQ(same, value);
  }
}

// The server's idea of what it was sent comes from the VARIANTs and flags
// Invoke was given, and what it leaves in a by-reference string goes back
// into the caller's variable, from a failed call too (the client is the
// one to drop that).
TEST(ComServer, ArgumentFormsAndCallKindsComeFromWhatInvokeWasGiven) {
  auto server = std::make_shared<Scripted>();
  // Writes only to arguments the adapter presented as references. A by-value string keeps "old",
  // which the table below checks.
  auto scribble = [](std::span<WireArg> args) {
    for (WireArg& a : args) {
      if (a.type == WireArg::Type::kStringRef) a.text = u"new";
    }
  };
  server->members[u"Take"] = [=](std::span<WireArg> args, DispatchPtr*, CallError*) {
    scribble(args);
    return Outcome::kOk;
  };
  server->members[u"Refuse"] = [=](std::span<WireArg> args, DispatchPtr*, CallError* error) {
    scribble(args);
    *error = CallError{kCodeFail, u"no"};
    return Outcome::kFailed;
  };
  com::com_ptr<IDispatch> object = standin::com::ExposeDispatch(server);
  ASSERT_TRUE(object);
  // Resolves the name and makes one raw call with a single argument, or with none when arg is
  // null. It checks with EXPECT because ASSERT cannot be used in a function that returns a value.
  auto invoke = [&](const char16_t* member, WORD flags, VARIANTARG* arg) {
    std::u16string name(member);
    // GetIDsOfNames takes non-const wide pointers, hence the local copy of the name and the cast;
    // char16_t and wchar_t are both 16 bits wide on Windows.
    LPOLESTR names[1] = {reinterpret_cast<LPOLESTR>(name.data())};
    DISPID id = DISPID_UNKNOWN;
    EXPECT_EQ(object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK);
    DISPPARAMS params{arg, nullptr, arg ? 1u : 0u, 0};
    com::unique_variant result;
    com::unique_excepinfo info;
    // Starts at a value no one-argument call could report, so finding 0 after a type mismatch
    // proves that Invoke wrote the index.
    UINT arg_error = 99;
    HRESULT hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params,
                                result.put(), info.put(), &arg_error);
    if (hr == DISP_E_TYPEMISMATCH) {
      EXPECT_EQ(arg_error, 0u);
    }
    return hr;
  };

  enum class Form { kBstr, kBstrRef, kBstrInVariantRef, kI4, kI2, kI4InVariantRef, kEmpty, kI4Ref };
  // For rows that expect a type mismatch, type, number and after are only fillers: the loop moves
  // on before reading them.
  struct Case {
    const char* what;
    Form form;
    const char16_t* member;
    HRESULT hr;
    WireArg::Type type;  // as the server saw it
    int32_t number;
    const char16_t* after;  // the caller's string afterwards
  };
  using T = WireArg::Type;
  const Case cases[] = {
      {"BSTR", Form::kBstr, u"Take", S_OK, T::kString, 0, u"old"},
      {"BSTR by reference", Form::kBstrRef, u"Take", S_OK, T::kStringRef, 0, u"new"},
      {"BSTR in a VARIANT by reference", Form::kBstrInVariantRef, u"Take", S_OK, T::kStringRef, 0, u"new"},
      {"BSTR by reference, failed call", Form::kBstrRef, u"Refuse", DISP_E_EXCEPTION, T::kStringRef, 0, u"new"},
      {"BSTR, failed call", Form::kBstr, u"Refuse", DISP_E_EXCEPTION, T::kString, 0, u"old"},
      {"I4", Form::kI4, u"Take", S_OK, T::kInt, 7, nullptr},
      {"I2", Form::kI2, u"Take", S_OK, T::kInt, 7, nullptr},
      {"I4 in a VARIANT by reference", Form::kI4InVariantRef, u"Take", S_OK, T::kInt, 7, nullptr},
      {"nothing where a value belongs", Form::kEmpty, u"Take", DISP_E_TYPEMISMATCH, T::kString, 0, nullptr},
      {"I4 by reference", Form::kI4Ref, u"Take", DISP_E_TYPEMISMATCH, T::kString, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    com::unique_bstr bstr = com::make_bstr(u"old");
    // Owns whatever the by-reference VARIANT cases put into it, and clears it at the end of the
    // pass.
    com::unique_variant inner;
    LONG number = 7;
    VARIANTARG arg;
    ::VariantInit(&arg);
    switch (c.form) {
      case Form::kBstr:
        V_VT(&arg) = VT_BSTR;
        // Only lent: arg is a plain struct that nothing clears, and bstr still frees the string.
        V_BSTR(&arg) = bstr.get();
        break;
      case Form::kBstrRef:
        V_VT(&arg) = VT_BSTR | VT_BYREF;
        // Passes the address of the owner's own slot, so if the callee frees the old BSTR and
        // stores a new one, bstr owns the replacement.
        V_BSTRREF(&arg) = bstr.addressof();
        break;
      case Form::kBstrInVariantRef:
        V_VT(inner.addressof()) = VT_BSTR;
        // Ownership moves to inner. With get() in place of release(), bstr and inner would both
        // free the same string.
        V_BSTR(inner.addressof()) = bstr.release();
        V_VT(&arg) = VT_VARIANT | VT_BYREF;
        V_VARIANTREF(&arg) = inner.addressof();
        break;
      case Form::kI4:
        V_VT(&arg) = VT_I4;
        V_I4(&arg) = number;
        break;
      case Form::kI2:
        V_VT(&arg) = VT_I2;
        V_I2(&arg) = static_cast<SHORT>(number);
        break;
      case Form::kI4InVariantRef:
        V_VT(inner.addressof()) = VT_I4;
        V_I4(inner.addressof()) = number;
        V_VT(&arg) = VT_VARIANT | VT_BYREF;
        V_VARIANTREF(&arg) = inner.addressof();
        break;
      case Form::kEmpty:
        // VariantInit has already set VT_EMPTY, which is the case wanted here.
        break;
      case Form::kI4Ref:
        V_VT(&arg) = VT_I4 | VT_BYREF;
        V_I4REF(&arg) = &number;
        break;
    }
    // The server is shared by all rows, so a row is judged by how far the count grows, not by its
    // total.
    const size_t before = server->received.size();
    EXPECT_EQ(invoke(c.member, DISPATCH_METHOD, &arg), c.hr);
    if (c.hr == DISP_E_TYPEMISMATCH) {
      EXPECT_EQ(server->received.size(), before) << "a mismatched argument reached the server";
      continue;
    }
    ASSERT_EQ(server->received.size(), before + 1);
    const Received& got = server->received.back();
    ASSERT_EQ(got.args.size(), 1u);
    EXPECT_EQ(got.args[0].type, c.type);
    if (c.type == T::kInt) {
      EXPECT_EQ(got.args[0].number, c.number);
    } else {
      // Holds for the by-reference rows too, because the recording predates the scribble.
      EXPECT_EQ(got.args[0].text, u"old");
      // After release() the string lives in inner and bstr is empty, so the result has to be read
      // from wherever the case put it.
      std::u16string_view after = c.form == Form::kBstrInVariantRef
                                      ? com::BstrView(V_BSTR(&inner.get()))
                                      : com::BstrView(bstr.get());
      EXPECT_EQ(after, c.after);
    }
  }

  // A caller that cannot tell a method from a property sends both flags; the combination must
  // count as a read. A property put is turned away before the server sees it, so its kind is not
  // checked.
  const struct {
    WORD flags;
    HRESULT hr;
    CallKind kind;
  } kinds[] = {
      {DISPATCH_METHOD, S_OK, CallKind::kCall},
      {DISPATCH_METHOD | DISPATCH_PROPERTYGET, S_OK, CallKind::kRead},
      {DISPATCH_PROPERTYGET, S_OK, CallKind::kRead},
      {DISPATCH_PROPERTYPUT, DISP_E_MEMBERNOTFOUND, CallKind::kCall},
  };
  for (const auto& k : kinds) {
    const size_t before = server->received.size();
    EXPECT_EQ(invoke(u"Take", k.flags, nullptr), k.hr) << k.flags;
    if (k.hr != S_OK) {
      EXPECT_EQ(server->received.size(), before) << k.flags;
      continue;
    }
    ASSERT_EQ(server->received.size(), before + 1);
    EXPECT_EQ(server->received.back().kind, k.kind) << k.flags;
  }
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
  // This handler sets no result, which must reach the client as an empty reference and not as an
  // error.
  server->members[u"Nothing"] = Succeeds();
  ObjectRef object = OverCom(server);

  ObjectRef got = object.Read("Child");
  ASSERT_FALSE(got.empty());
  got.Read("Name");
  // Counts on the child itself, proving that the second call went to the returned object and not
  // to its parent.
  EXPECT_EQ(child->received.size(), 1u);

  ObjectRef none = object.Read("Nothing");
  EXPECT_TRUE(none.empty());
  try {
    // The reference has no object behind it, so the failure has to come from the client, with its
    // own text.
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
  // Windows usually ends its message texts with a line break; the text used as the expected value
  // below must have none.
  EXPECT_EQ(system_text.find_first_of("\r\n"), std::string::npos);

  // Trailing blanks and full stops are trimmed first, and the fallback is chosen afterwards. So "
  // . " shrinks to nothing and gives the system text, just as an empty description does. A code
  // without system text is shown as eight upper-case hex digits.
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
    // Replaces the handler under the same name, so one client object serves all the rows.
    server->members[u"Go"] = Fails(c.code, c.description);
    EXPECT_EQ(FailureText(object, "Go"), c.expected) << c.what;
  }
  // No such member was ever added, so this takes the unknown-name path, whose message quotes the
  // name as the caller spelt it.
  EXPECT_EQ(FailureText(object, "Frobnicate"),
            "Method 'Frobnicate' not supported by automation object");
}

// A bare IDispatch that records what the client sends and answers as told,
// for what the adapter would hide: flags, VARIANT types, name look-ups and
// the ways a server can report an exception.
class Recorder final : public IDispatch {
 public:
  HRESULT answer = S_OK;
  // Copied to the caller only when answer is DISP_E_EXCEPTION; a test sets just scode and wCode in
  // it.
  EXCEPINFO exception{};
  bool deferred = false;
  int lookups = 0;
  WORD flags = 0;
  bool scribble = false;
  std::vector<VARTYPE> types;  // as they sit in rgvarg
  // Text of the call's first argument. It is updated only when that argument is a by-value string,
  // and otherwise keeps its earlier value.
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
  // The counts are constants and nothing is deleted here. A test must therefore declare the
  // recorder before the wrapper, so that the wrapper lets go first.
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
    // Counted before the name is examined, so failed look-ups are included.
    ++lookups;
    if (std::u16string_view(reinterpret_cast<const char16_t*>(names[0])) == u"Nope") {
      ids[0] = DISPID_UNKNOWN;
      return DISP_E_UNKNOWNNAME;
    }
    // One id serves every name but "Nope"; Invoke ignores the id, so tests cannot tell members
    // apart by it.
    ids[0] = 7;
    return S_OK;
  }
  // Stands in for a server that supplies details only when asked. The client must call it before
  // reading the description, and release() hands the string over to the caller to free.
  static HRESULT STDAPICALLTYPE FillIn(EXCEPINFO* e) {
    e->bstrDescription = com::make_bstr(u"filled in later").release();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD f, DISPPARAMS* p,
                                   VARIANT*, EXCEPINFO* info, UINT*) override {
    flags = f;
    types.clear();
    for (UINT i = 0; i < p->cArgs; ++i) types.push_back(V_VT(&p->rgvarg[i]));
    // rgvarg holds arguments in reverse, so the first one is in the last slot. The count is
    // checked first because cArgs - 1 would wrap round at zero.
    if (p->cArgs > 0 && V_VT(&p->rgvarg[p->cArgs - 1]) == VT_BSTR) {
      BSTR b = V_BSTR(&p->rgvarg[p->cArgs - 1]);
      // A null BSTR counts as an empty string in COM; the marker keeps the two apart. The copy has
      // to be made before the scribbling below.
      first_string = b ? std::u16string(com::BstrView(b)) : u"(null)";
      // What a careless server might do to a string it was only lent.
      if (scribble && b) {
        for (UINT i = 0; i < ::SysStringLen(b); ++i) b[i] = L'#';
      }
    }
    if (answer == DISP_E_EXCEPTION) {
      *info = exception;
      // In the deferred case the description stays null, so a client that never calls the function
      // would report no text.
      if (deferred) {
        info->pfnDeferredFillIn = &FillIn;
      } else {
        info->bstrDescription = com::make_bstr(u"server words").release();
      }
    }
    return answer;
  }
};

TEST(ComClient, SendsWhatIDispatchExpectsAndLooksNamesUpEveryTime) {
  Recorder recorder;
  DispatchPtr object = WrapIDispatch(com::copy_from<IDispatch>(&recorder));
  DispatchPtr result;
  CallError error;
  WireArg args[] = {{WireArg::Type::kString, u"", 0},
                    {WireArg::Type::kInt, u"", 5},
                    {WireArg::Type::kStringRef, u"x", 0}};

  ASSERT_EQ(object->Invoke(u"M", CallKind::kCall, args, &result, &error), Outcome::kOk);
  EXPECT_EQ(recorder.flags, DISPATCH_METHOD);
  // Reversed from the order of args: the string reference sent last comes first here, and the
  // plain string sent first comes last.
  EXPECT_EQ(recorder.types, (std::vector<VARTYPE>{VT_BSTR | VT_BYREF, VT_I4, VT_BSTR}));
  EXPECT_EQ(recorder.first_string, u"");  // a real empty BSTR, not a null one
  EXPECT_TRUE(result == nullptr);

  ASSERT_EQ(object->Invoke(u"M", CallKind::kRead, {}, &result, &error), Outcome::kOk);
  EXPECT_EQ(recorder.flags, DISPATCH_METHOD | DISPATCH_PROPERTYGET);
  // Both calls used the name "M", so a client that remembered its id would have looked it up only
  // once.
  EXPECT_EQ(recorder.lookups, 2);

  EXPECT_EQ(object->Invoke(u"Nope", CallKind::kCall, {}, &result, &error),
            Outcome::kUnknownName);
}

// A server may write into a by-value string it was only lent; whatever it
// wrote must not reach a later call's text.
TEST(ComClient, AByValueStringAServerWroteIntoGoesOutIntactNextTime) {
  Recorder recorder;
  recorder.scribble = true;
  DispatchPtr object = WrapIDispatch(com::copy_from<IDispatch>(&recorder));
  DispatchPtr result;
  CallError error;
  // Repeats a text at once and again after another one. If the client reused a BSTR the server had
  // written to, "Title" would go out as "#####" on a later pass.
  for (const char16_t* name : {u"Title", u"Title", u"City", u"Title", u"City"}) {
    WireArg args[] = {{WireArg::Type::kString, name, 0}};
    ASSERT_EQ(object->Invoke(u"add", CallKind::kCall, args, &result, &error), Outcome::kOk);
    EXPECT_EQ(recorder.first_string, name);
  }
}

TEST(ComClient, ServerFailuresBecomeCodeAndDescription) {
  // A non-zero scode is the code as it stands. With only wCode set, the code is 0x80040200 plus
  // wCode, so 5 gives 0x80040205. A plain failing HRESULT is passed on unchanged, with no
  // description, since exception details come only with DISP_E_EXCEPTION.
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
    // A new recorder for each row, so no exception details carry over from the row before.
    Recorder recorder;
    recorder.answer = c.answer;
    recorder.exception.scode = c.scode;
    recorder.exception.wCode = c.wcode;
    recorder.deferred = c.deferred;
    DispatchPtr object = WrapIDispatch(com::copy_from<IDispatch>(&recorder));
    DispatchPtr result;
    CallError error;
    // All four rows must come out as kFailed; kUnknownName is for a name look-up that fails, and
    // here the look-up of "M" succeeds.
    EXPECT_EQ(object->Invoke(u"M", CallKind::kCall, {}, &result, &error),
              Outcome::kFailed)
        << c.what;
    EXPECT_EQ(error.code, c.code) << c.what;
    EXPECT_EQ(error.description, c.description) << c.what;
  }
}

}  // namespace
}  // namespace quenlow::gw
