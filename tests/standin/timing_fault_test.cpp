// The faults that play a slow server and a server that dies mid-run: a
// delayed member keeps its answer, and a server ended at a call has
// already stored everything before it.
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <string>

#include "standin/faults.h"
#include "tests/standin/standin_test_support.h"

namespace quenlow::standin::testing {
namespace {

using Clock = std::chrono::steady_clock;

long long MillisecondsOf(const std::function<void()>& f) {
  const auto start = Clock::now();
  f();
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TEST_F(StandinTest, DelayedMembersAnswerLateAndTheOthersAtOnce) {
  // A busy machine only makes a call slower, so the delay is checked from
  // below; that the others answer at once is told by a delay no test could
  // sit out (two minutes, on a member called here without one): were it
  // applied to them, the call would take longer than a minute.
  Reconfigure("delay:entries.Add=150, delay:fields.add=1, delay:books.item=120000");
  DispatchPtr book, entries;
  EXPECT_LT(MillisecondsOf([&] {
              book = AddBook();
              if (book) entries = Read(book, u"AddressBookEntries").object;
            }),
            60000);
  ASSERT_TRUE(book);
  ASSERT_TRUE(entries);
  Reply entry;
  EXPECT_GE(MillisecondsOf([&] { entry = Call(entries, u"Add", {Ref(u"Late"), Ref(u"")}); }),
            150);
  ASSERT_EQ(entry.outcome, Outcome::kOk) << entry.description();
  Reply fields;
  EXPECT_LT(MillisecondsOf([&] { fields = Read(entry.object, u"Fields"); }), 60000);
  ASSERT_TRUE(fields.object);
  EXPECT_EQ(Call(fields.object, u"add", {Str(u"Title"), Int(1), Ref(u"Dr")}).outcome,
            Outcome::kOk);
  EXPECT_EQ(DumpFromDisk(),
            R"({"books":[{"name":"from Organizer","entries":[{"display_name":"Late",)"
            R"("email":"","fields":[["Title",1,"Dr"]]}]}]})");
}

TEST_F(StandinTest, ExitFaultEndsTheProcessAtTheChosenCallWithEarlierWorkOnDisk) {
  struct Case {
    const char* faults;
    int entries_before_exit;  // how many entries.Add calls succeed first
  };
  const Case cases[] = {
      {"exit:entries.Add@1", 0},
      {"exit:entries.Add@3", 2},
      {"exit:entries.Add@4,exit:entries.Add@2", 1},  // the earlier call wins
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.faults);
    std::filesystem::remove_all(home_);
    EXPECT_EXIT(
        {
          Reconfigure(c.faults);
          DispatchPtr entries = Read(AddBook(), u"AddressBookEntries").object;
          for (int i = 1; i <= 5; ++i) {
            Call(entries, u"Add", {Ref(utf::ToUtf16("E" + std::to_string(i))), Ref(u"")});
          }
          std::exit(0);  // the fault never struck
        },
        ::testing::ExitedWithCode(quenlow::standin::kExitFaultStatus), "");
    std::string expected = R"({"books":[{"name":"from Organizer","entries":[)";
    for (int i = 1; i <= c.entries_before_exit; ++i) {
      if (i > 1) expected += ",";
      expected += R"({"display_name":"E)" + std::to_string(i) +
                  R"(","email":"","fields":[]})";
    }
    EXPECT_EQ(DumpFromDisk(), expected + "]}]}");
  }
}

TEST_F(StandinTest, HeldCallWaitsForItsReleaseBeforeDoingAnyWork) {
  // Only the second entries.Add is held: the first and the third answer
  // with no release file anywhere.
  const std::string release = root_ + "/release";
  Reconfigure("hold:entries.Add@2=" + release);
  DispatchPtr entries = Read(AddBook(), u"AddressBookEntries").object;
  ASSERT_TRUE(entries);
  ASSERT_EQ(Call(entries, u"Add", {Ref(u"E1"), Ref(u"")}).outcome, Outcome::kOk);

  auto held = std::async(std::launch::async,
                         [&] { return Call(entries, u"Add", {Ref(u"E2"), Ref(u"")}); });
  // Still waiting, and nothing of it stored: the hold comes before the work.
  EXPECT_EQ(held.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  EXPECT_EQ(DumpFromDisk(), R"({"books":[{"name":"from Organizer","entries":[)"
                            R"({"display_name":"E1","email":"","fields":[]}]}]})");

  std::ofstream(release).put('\n');
  // The minute only ends a hang; the release shows within milliseconds.
  ASSERT_EQ(held.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(held.get().outcome, Outcome::kOk);
  std::filesystem::remove(release);
  EXPECT_EQ(Call(entries, u"Add", {Ref(u"E3"), Ref(u"")}).outcome, Outcome::kOk);
  EXPECT_EQ(DumpFromDisk(), R"({"books":[{"name":"from Organizer","entries":[)"
                            R"({"display_name":"E1","email":"","fields":[]},)"
                            R"({"display_name":"E2","email":"","fields":[]},)"
                            R"({"display_name":"E3","email":"","fields":[]}]}]})");
}

}  // namespace
}  // namespace quenlow::standin::testing
