// The registered zenmoor-standin-com.dll, reached only the way the program
// reaches the real client: by ProgID through COM.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "groupware/automation.h"
#include "groupware/com_backend.h"
#include "platform/system.h"
#include "standin/log_format.h"
#include "standin/store.h"
#include "tests/windows/com/com_test_support.h"

namespace quenlow::gw {
namespace {

constexpr char kProgId[] = "OrdaneGroupWareSession";

// What a user reads for a failure that carries only its code. Wine has no
// text for some COM codes that Windows describes, hence either.
std::string CodeText(uint32_t code) {
  std::string text = sys::ErrorText(code);
  // The system's own words win; without them the code is spelled as eight upper-case hex digits,
  // so 0x800401F3 would read "OLE error 800401F3".
  if (!text.empty()) return text;
  char buf[32];
  std::snprintf(buf, sizeof buf, "OLE error %.8X", static_cast<unsigned>(code));
  return buf;
}

std::string CreateFailure(const char* progid) {
  ComActivator activator;
  try {
    // The new object is a temporary, released at the end of this statement while the activator is
    // still alive.
    ObjectRef::Create(activator, progid);
  } catch (const AutomationError& e) {
    return e.what();
  }
  // A creation that unexpectedly succeeds returns this marker, so the caller's comparison fails
  // and shows why.
  return "(created)";
}

std::vector<standin::JournalRecord> Journal() {
  std::vector<standin::JournalRecord> journal;
  std::string why;
  // EXPECT rather than ASSERT, because an ASSERT macro cannot be used in a function that returns a
  // value.
  EXPECT_TRUE(standin::LoadStore(comtest::StandinHome(), nullptr, &journal, &why)) << why;
  return journal;
}

TEST(ComSession, ConversationReachesTheStandInStore) {
  const size_t earlier_calls = Journal().size();
  {
    ComActivator activator;
    ObjectRef session = ObjectRef::Create(activator, kProgId);
    session.Call("Login", {});
    ObjectRef account = session.Read("RootAccount");
    ObjectRef created = account.Read("AddressBooks").Call("Add", {Arg::Str("from Organizer")});
    EXPECT_FALSE(created.empty());
    ObjectRef book = account.Read("AddressBooks").Call("item", {Arg::Str("from Organizer")});
    ASSERT_FALSE(book.empty());
    std::string display = "Doe, Jane", second = "";
    ObjectRef entry =
        book.Read("AddressBookEntries").Call("Add", {Arg::Ref(display), Arg::Ref(second)});
    ASSERT_FALSE(entry.empty());
    std::string title = "Dr", empty;
    entry.Read("Fields").Call("add", {Arg::Str("Title"), Arg::Int(1), Arg::Ref(title)});
    entry.Read("Fields").Call("add", {Arg::Str("Department"), Arg::Int(1), Arg::Ref(empty)});
    // Both strings were lent by reference, so the calls could have written to them; they must come
    // back unchanged.
    EXPECT_EQ(display, "Doe, Jane");
    EXPECT_EQ(title, "Dr");
  }  // the session goes, and with it the journal is written out

  standin::Store store;
  std::string why;
  ASSERT_TRUE(standin::LoadStore(comtest::StandinHome(), &store, nullptr, &why)) << why;
  EXPECT_EQ(standin::DumpJson(store),
            R"({"books":[{"name":"from Organizer","entries":[{"display_name":"Doe, Jane",)"
            R"("email":"","fields":[["Title",1,"Dr"],["Department",1,""]]}]}]})");

  std::vector<std::string> calls;
  const auto journal = Journal();
  for (size_t i = earlier_calls; i < journal.size(); ++i) {
    const auto& r = journal[i];
    calls.push_back(r.object + "." + r.member + " " +
                    std::string(standin::logfmt::OutcomeName(r.outcome)));
  }
  // Property reads are journalled too, and reading AddressBooks or Fields again counts again: two
  // calls of setup, four for the books, two for the entry and four for its fields make twelve
  // records, in this order.
  EXPECT_EQ(calls, (std::vector<std::string>{
                       "session.Login ok", "session.RootAccount ok",
                       "account.AddressBooks ok", "books.Add ok", "account.AddressBooks ok",
                       "books.item ok", "book.AddressBookEntries ok", "entries.Add ok",
                       "entry.Fields ok", "fields.add ok", "entry.Fields ok", "fields.add ok"}));
}

TEST(ComSession, ServerRefusalsAndUnknownMembersKeepTheirText) {
  ComActivator activator;
  ObjectRef session = ObjectRef::Create(activator, kProgId);
  auto failure = [](auto&& call) -> std::string {
    try {
      call();
    } catch (const AutomationError& e) {
      return e.what();
    }
    return "(succeeded)";
  };
  // Before Login the stand-in refuses with words of its own.
  EXPECT_EQ(failure([&] { session.Read("RootAccount"); }),
            "Not logged in: call Login first");
  // Still not logged in, yet an unknown name gets the unsupported-method text, not the login
  // refusal.
  EXPECT_EQ(failure([&] { session.Call("Logon", {}); }),
            "Method 'Logon' not supported by automation object");
}

TEST(ComSession, UnregisteredProgIdFailsWithTheSystemText) {
  EXPECT_EQ(CreateFailure("OrdaneGroupWareSession.Missing"),
            CodeText(0x800401F3u));  // CO_E_CLASSSTRING
}

// The stand-in reads its faults once per process, so the `create` fault gets
// a process of its own.
TEST(ComSessionDeathTest, CreateFaultLooksLikeAClientThatIsNotInstalled) {
  // Worked out before the fault is set, as the text to expect from the failed creation.
  const std::string expected = CodeText(kCodeClassNotRegistered);
  // The variable must be set before the child first creates the object. The exit status carries
  // the verdict, and the text printed to stderr shows what was actually read.
  EXPECT_EXIT(
      {
        _putenv_s("ZENMOOR_STANDIN_FAULTS", "create");
        const std::string got = CreateFailure(kProgId);
        std::fprintf(stderr, "[%s]", got.c_str());
        std::exit(got == expected ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quenlow::gw
