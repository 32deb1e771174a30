// Whole conversion runs through the in-process stand-in: what the user
// sees, what arrives in the address book, and that nothing is lost.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <tuple>

#include "conversion/conversion_run.h"
#include "groupware/busy.h"
#include "platform/codepage.h"
#include "standin/standin.h"
#include "standin/store.h"
#include "tests/common/wire_table.h"
#include "tests/core/test_support.h"

namespace quenlow {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FaultyFileSystem;
using testing::ReadFile;
using testing::RecordingView;
using testing::TempDir;
using testing::WriteFile;

using Fields = std::vector<std::tuple<std::string, int, std::string>>;
struct Entry {
  std::string display_name, email;
  Fields fields;
};

// A contact line of the default layout: 40 quoted columns.
std::string ContactLine(const std::vector<std::pair<int, std::string>>& values,
                        std::string column1 = "ID1") {
  std::vector<std::string> cols(40);
  cols[0] = column1;
  for (const auto& [k, v] : values) cols[k - 1] = v;
  std::string line;
  for (size_t i = 0; i < cols.size(); ++i) line += (i ? ",\"" : "\"") + cols[i] + "\"";
  return line;
}

const std::string kHeader = ContactLine({{kFirstName, "First Name"}, {kLastName, "Last Name"}}, "Record");

std::string Contact(int n) {
  std::string s = std::to_string(n);
  return ContactLine({{kFirstName, "First" + s}, {kLastName, "Last" + s}, {kTitle, "Title" + s}, {kBusinessPhone, "555-" + s}});
}

std::string Export(int contacts) {
  std::string data = kHeader + "\r\n";
  for (int i = 1; i <= contacts; ++i) data += Contact(i) + "\r\n";
  return data;
}

class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    standin::RegisterInProcess(activator_);
    export_path_ = dir_.path() / "export.txt";
    view_.export_path = export_path_.string();
    Configure("");
  }

  void Configure(const std::string& faults) {
    standin::Options o;
    o.home = store_home_.string();
    o.faults = faults;
    standin::Configure(o);
  }

  // One case of a table: an empty store of its own, a fresh view.
  void StartCase(const std::string& faults = "") {
    store_home_ = dir_.path() / ("store" + std::to_string(++cases_));
    Configure(faults);
    view_ = RecordingView();
    view_.export_path = export_path_.string();
  }

  // Runs once on `data` and checks that the export was left as it was.
  void RunOn(const std::string& data, FileSystem& files = FileSystem::Native(),
             std::optional<StringEncoding> encoding = std::nullopt) {
    WriteFile(export_path_, data);
    ConversionRun run(view_, activator_, files);
    if (encoding) run.set_encoding(*encoding);
    run.Convert();
    EXPECT_FALSE(run.running());
    run.ReleaseAutomation();
    EXPECT_EQ(ReadFile(export_path_), data) << "the export changed";
  }

  std::vector<std::string> Books() {
    standin::Store store;
    std::string error;
    EXPECT_TRUE(standin::LoadStore(store_home_, &store, nullptr, &error)) << error;
    std::vector<std::string> names;
    for (const auto& b : store.books()) names.emplace_back(store.Text(b.name));
    return names;
  }

  std::vector<Entry> Entries() {
    standin::Store store;
    std::string error;
    EXPECT_TRUE(standin::LoadStore(store_home_, &store, nullptr, &error)) << error;
    std::vector<Entry> out;
    uint32_t book = store.FindBook("from Organizer");
    if (book == standin::Store::kNone) return out;
    for (uint32_t e = store.books()[book].first_entry; e != standin::Store::kNone;
         e = store.entries()[e].next) {
      const auto& entry = store.entries()[e];
      Entry x{std::string(store.Text(entry.display_name)),
              std::string(store.Text(entry.email)), {}};
      for (uint32_t f = entry.first_field; f != standin::Store::kNone; f = store.fields()[f].next) {
        const auto& field = store.fields()[f];
        x.fields.emplace_back(std::string(store.FieldName(field)), field.type,
                              std::string(store.Text(field.value)));
      }
      out.push_back(std::move(x));
    }
    return out;
  }

  std::vector<standin::JournalRecord> Journal() {
    std::vector<standin::JournalRecord> journal;
    std::string error;
    standin::FlushJournal();
    EXPECT_TRUE(standin::LoadStore(store_home_, nullptr, &journal, &error)) << error;
    return journal;
  }

  static std::vector<std::string> FieldNames(const Entry& e) {
    std::vector<std::string> names;
    for (const auto& f : e.fields) names.push_back(std::get<0>(f));
    return names;
  }

  TempDir dir_;
  fs::path store_home_ = dir_.path() / "store";
  int cases_ = 0;
  fs::path export_path_;
  RecordingView view_;
  gw::InProcessActivator activator_;
};

const std::vector<std::string> kAllFieldNames = {
    "Title",   "First Name", "Last Name", "Organization",        "Department",
    "Address", "City",       "State",     "ZIP Code",            "Country",
    "Office Phone Number",   "Phone Number", "Fax Number",       "Home Phone Number"};

const std::vector<std::string> kIdleLook = {"cursor:window:default", "caption:&Convert",
                                            "cursor:button:default", "cursor:memo:default"};

TEST_F(RunTest, PostsEveryContactWithItsFieldsInOrder) {
  std::string jose = ContactLine({{kFirstName, "Jos\xe9"},
                                  {kLastName, "O\"\"Brien"},
                                  {kPrefix, "Dr."},
                                  {kTitle, "Prof."},
                                  {kCompany, "Acme"},
                                  {kBusinessAddress, "12 High St\r\nFlat 3"},
                                  {kBusinessCity, "Town"},
                                  {kBusinessState, "ST"},
                                  {kBusinessZipCode, "12345"},
                                  {kBusinessCountry, "UK"},
                                  {kBusinessPhone, "555 12 34"},
                                  {kBusinessPhoneExt, "56"},
                                  {kBusinessFax, "555 99"},
                                  {kEmailAddress, "note"},
                                  {kHomePhone, "555 77"},
                                  {kDepartment, "Sales"},
                                  {kMiddleName, "Q."},
                                  {kSuffix, "Jr."}},
                                 "");
  RunOn(kHeader + "\r\n" + jose + "\r\n" + Contact(2) + "\r\n");

  EXPECT_TRUE(view_.errors.empty());
  EXPECT_TRUE(view_.general_errors.empty());
  EXPECT_FALSE(view_.closed);
  EXPECT_EQ(Books(), std::vector<std::string>{"from Organizer"});
  auto entries = Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].display_name, "Dr. Jos\xc3\xa9 Q. O\"Brien Jr.");
  EXPECT_EQ(entries[0].email, "note");
  Fields want = {{"Title", 1, "Prof."},
                 {"First Name", 1, "Jos\xc3\xa9"},
                 {"Last Name", 1, "O\"Brien"},
                 {"Organization", 1, "Acme"},
                 {"Department", 1, "Sales"},
                 {"Address", 1, "12 High St Flat 3"},
                 {"City", 1, "Town"},
                 {"State", 1, "ST"},
                 {"ZIP Code", 1, "12345"},
                 {"Country", 1, "UK"},
                 {"Office Phone Number", 1, "555 12 34 x56"},
                 {"Phone Number", 1, "555 12 34 x56"},
                 {"Fax Number", 1, "555 99"},
                 {"Home Phone Number", 1, "555 77"}};
  EXPECT_EQ(entries[0].fields, want);
  EXPECT_EQ(entries[1].display_name, " First2 Last2");
  EXPECT_EQ(FieldNames(entries[1]), kAllFieldNames);  // empty values are added too
  EXPECT_EQ(ReadFile(dir_.path() / "zmcnvt.cvt"),
            kHeader + "\r\n" +
                ContactLine({{kFirstName, "Jos\xe9"}, {kLastName, "O\"\"Brien"}, {kPrefix, "Dr."}, {kTitle, "Prof."},
                             {kCompany, "Acme"}, {kBusinessAddress, "12 High St Flat 3"}, {kBusinessCity, "Town"}, {kBusinessState, "ST"},
                             {kBusinessZipCode, "12345"}, {kBusinessCountry, "UK"}, {kBusinessPhone, "555 12 34"}, {kBusinessPhoneExt, "56"},
                             {kBusinessFax, "555 99"}, {kEmailAddress, "note"}, {kHomePhone, "555 77"}, {kDepartment, "Sales"},
                             {kMiddleName, "Q."}, {kSuffix, "Jr."}},
                            "") +
                "\r\n" + Contact(2) + "\r\n");
}

// Every call of two runs, compared line by line with the journal: member
// names as spelt, read or call, every argument's value and whether it went
// by reference.
TEST_F(RunTest, TheWholeWireOfTwoRunsIsTheTable) {
  WriteFile(export_path_, wiretable::ExportText());
  ConversionRun run(view_, activator_);
  run.Convert();
  run.Convert();
  run.ReleaseAutomation();
  EXPECT_TRUE(view_.errors.empty());
  EXPECT_TRUE(view_.general_errors.empty());

  std::vector<std::string> want = wiretable::ExpectedWire(false, wiretable::ExpectedContacts());
  std::vector<std::string> second = wiretable::ExpectedWire(true, wiretable::ExpectedContacts());
  want.insert(want.end(), second.begin(), second.end());
  std::vector<std::string> got;
  for (const auto& r : Journal()) got.push_back(standin::FormatJournalLine(r));
  EXPECT_EQ(got, want) << wiretable::FirstDifference(got, want);
}

TEST_F(RunTest, ByReferenceValuesComeBackOnlyFromSuccessfulCalls) {
  for (const auto& c : wiretable::kCopyBackCases) {
    SCOPED_TRACE(c.name);
    StartCase(c.faults);
    RunOn(wiretable::ExportText());
    EXPECT_TRUE(view_.errors.empty());
    EXPECT_TRUE(view_.general_errors.empty());
    std::vector<std::string> got;
    for (const auto& r : Journal()) got.push_back(standin::FormatJournalLine(r));
    std::vector<std::string> want = wiretable::ExpectedWire(c);
    EXPECT_EQ(got, want) << wiretable::FirstDifference(got, want);
  }
}

// A long phone number goes out from the record's values it is made of, yet
// both phone rows still send one variable: what the server leaves after the
// first row is what the second sends, and nothing comes back from a row
// that failed.
TEST_F(RunTest, ALongPhoneNumberIsStillTheOneVariableBothPhoneRowsSend) {
  const std::string phone(100000, '5');
  const struct {
    const char* faults;
    const char* extension;
    std::string office_row;  // what the office phone row sends
    std::string phone_row;   // what the "Phone Number" row sends
    const char* office_outcome;
  } cases[] = {
      {"", "", phone, phone, "ok"},
      {"", "21", phone + " x21", phone + " x21", "ok"},
      {"rewrite:fields.add=X", "21", phone + " x21", "X", "ok"},
      {"rewrite:fields.add=X,fields.add@11", "", phone, phone, "failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.faults) + " / " + c.extension);
    StartCase(c.faults);
    RunOn(wiretable::ExportLine({{kRecordId, "Record"}, {kFirstName, "First Name"}}) + "\r\n" +
          wiretable::ExportLine({{kRecordId, "1"},
                                 {kFirstName, "Ann"},
                                 {kLastName, "Lee"},
                                 {kBusinessPhone, phone},
                                 {kBusinessPhoneExt, c.extension}}) +
          "\r\n");
    std::vector<std::string> office, second;
    for (const auto& r : Journal()) {
      const std::string line = standin::FormatJournalLine(r);
      if (line.starts_with("fields.add call(\"Office Phone Number\"")) office.push_back(line);
      if (line.starts_with("fields.add call(\"Phone Number\"")) second.push_back(line);
    }
    ASSERT_EQ(office.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_TRUE(office[0].starts_with("fields.add call(\"Office Phone Number\", 1, ref \"" +
                                      c.office_row + "\") -> " + c.office_outcome))
        << office[0].substr(0, 80) << "..." << office[0].substr(office[0].size() - 40);
    EXPECT_EQ(second[0], "fields.add call(\"Phone Number\", 1, ref \"" + c.phone_row + "\") -> ok")
        << second[0].substr(0, 80) << "..." << second[0].substr(second[0].size() - 40);
  }
}

// An export that is not in the ANSI code page arrives as it was written,
// or is refused before a single call when it cannot be read as text.
TEST_F(RunTest, ExportsInEveryEncodingArriveWholeOrAreRefused) {
  for (const auto& c : wiretable::EncodingCases()) {
    SCOPED_TRACE(c.name);
    StartCase(c.faults);
    fs::remove(dir_.path() / "zmcnvt.cvt");
    RunOn(c.export_bytes, FileSystem::Native(), c.asks);
    EXPECT_FALSE(view_.closed);
    EXPECT_TRUE(view_.general_errors.empty());
    std::vector<std::string> got;
    for (const auto& r : Journal()) got.push_back(standin::FormatJournalLine(r));
    if (c.refused) {
      EXPECT_EQ(view_.errors, std::vector<std::string>{text::kErrUtf16Export});
      EXPECT_EQ(got, std::vector<std::string>{}) << "an automation call was made";
      EXPECT_FALSE(fs::exists(dir_.path() / "zmcnvt.cvt"));
      continue;
    }
    EXPECT_TRUE(view_.errors.empty());
    const std::vector<std::string> want = wiretable::ExpectedWire(false, {c.arrives});
    EXPECT_EQ(got, want) << wiretable::FirstDifference(got, want);
    // The mark says how to read the text; the header's first column starts
    // with its quote.
    EXPECT_EQ(ReadFile(dir_.path() / "zmcnvt.cvt").substr(0, 9), "\"Record\",");
  }
}

TEST_F(RunTest, CaptionsAndCursorsInOrder) {
  RunOn(Export(1));
  std::vector<std::string> want = {
      "cursor:window:busy",
      "cursor:button:busy",
      "caption:Removing embedded CR/LF pairs, please wait.",
      "cursor:memo:busy",
      "caption:Closing temp file",
      "caption:Preparing to import, please wait.",
      "caption:Opening temp file.",
      "caption:Converting to Zenmoor, please wait.",
      "cursor:window:busy",
      "cursor:button:busy",
      "cursor:memo:busy",
      "messages",
  };
  want.insert(want.end(), kIdleLook.begin(), kIdleLook.end());
  EXPECT_EQ(view_.events, want);
}

TEST_F(RunTest, ProgramDirectoryIsSetOnlyOnceLoggedIn) {
  WriteFile(export_path_, Export(1));
  ConversionRun run(view_, activator_);
  view_.program_path = "/opt/quenlow/bin/quenlow";
  Configure("session.Login");
  run.Convert();
  EXPECT_EQ(run.program_directory(), "");
  Configure("");
  run.Convert();
  EXPECT_EQ(run.program_directory(), "/opt/quenlow/bin");
}

TEST_F(RunTest, SecondRunOpensTheExistingBookAndAddsBesideIt) {
  WriteFile(export_path_, Export(2));
  ConversionRun run(view_, activator_);
  run.Convert();
  run.Convert();
  run.ReleaseAutomation();
  EXPECT_TRUE(view_.errors.empty());
  EXPECT_EQ(Books(), std::vector<std::string>{"from Organizer"});
  EXPECT_EQ(Entries().size(), 4u);
  int adds = 0, items = 0;
  for (const auto& r : Journal()) {
    if (r.object == "books" && r.member == "Add") {
      ++adds;
      EXPECT_EQ(r.outcome, adds == 1 ? standin::CallOutcome::kOk : standin::CallOutcome::kFailed);
    }
    if (r.object == "books" && r.member == "item") ++items;
  }
  EXPECT_EQ(adds, 2);
  EXPECT_EQ(items, 1);
}

TEST_F(RunTest, AClickLetThroughDuringARunStartsNoSecondRun) {
  WriteFile(export_path_, Export(3));
  ConversionRun run(view_, activator_);
  int clicks = 0;
  view_.on_process_messages = [&] {
    EXPECT_TRUE(run.running());
    ++clicks;
    run.Convert();
  };
  run.Convert();
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(Entries().size(), 3u);
}

struct FailureCase {
  const char* name;
  std::string faults;
  std::vector<std::string> errors;
  std::vector<std::string> general_errors;
  bool closed;
  size_t entries;
  bool idle_look_restored;
};

TEST_F(RunTest, EveryFailureShowsItsMessage) {
  const std::string no_object = "Variant does not reference an automation object.";
  const FailureCase cases[] = {
      {"class not registered", "create", {"Unable to create OLE link to Zenmoor!"}, {}, true, 0, false},
      {"login", "session.Login", {"Unable to access Zenmoor!"}, {}, true, 0, false},
      {"root account", "session.RootAccount", {}, {"Injected fault in session.RootAccount call 1."}, false, 0, false},
      {"book neither created nor opened", "books.Add,books.item",
       {"Unable to access or create address book!"}, {}, true, 0, false},
      {"book collection", "account.AddressBooks", {"Unable to access or create address book!"}, {}, true, 0, false},
      {"create fails, book absent", "books.Add", {"Unable to access or create address book!"}, {}, true, 0, false},
      {"entries collection", "book.AddressBookEntries", {}, {"Injected fault in book.AddressBookEntries call 1."}, false, 0, true},
      {"fifth entry", "entries.Add@5", {}, {"Injected fault in entries.Add call 5."}, false, 4, true},
      {"empty root account", "empty:session.RootAccount", {}, {no_object}, false, 0, false},
      {"empty book collection", "empty:account.AddressBooks", {"Unable to access or create address book!"}, {}, true, 0, false},
      {"empty new book, then opened", "empty:books.Add", {}, {}, false, 6, true},
      {"empty entries collection", "empty:book.AddressBookEntries", {}, {no_object}, false, 0, true},
      {"empty entry", "empty:entries.Add", {}, {no_object}, false, 1, true},
      {"a field refused", "fields.add=Department", {}, {}, false, 6, true},
      {"empty fields collection", "empty:entry.Fields", {}, {}, false, 6, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartCase(c.faults);
    RunOn(Export(6));
    EXPECT_EQ(view_.errors, c.errors);
    EXPECT_EQ(view_.general_errors, c.general_errors);
    EXPECT_EQ(view_.closed, c.closed);
    if (c.closed) {
      // The pass's busy look came first; the window is idle again when it
      // closes.
      ASSERT_GE(view_.events.size(), kIdleLook.size() + 1);
      EXPECT_EQ(std::vector<std::string>(view_.events.end() - kIdleLook.size() - 1,
                                         view_.events.end() - 1),
                kIdleLook);
      EXPECT_EQ(view_.events.back(), "close");
    }
    EXPECT_EQ(Entries().size(), c.entries);
    if (c.idle_look_restored) {
      ASSERT_GE(view_.events.size(), kIdleLook.size() + c.general_errors.size());
      auto tail = std::vector<std::string>(view_.events.end() - kIdleLook.size() -
                                               c.general_errors.size(),
                                           view_.events.end() - c.general_errors.size());
      EXPECT_EQ(tail, kIdleLook);
    }
  }
}

TEST_F(RunTest, ARefusedFieldCostsOnlyThatField) {
  Configure("fields.add=Department,entry.Fields@3");
  RunOn(Export(2));
  auto entries = Entries();
  ASSERT_EQ(entries.size(), 2u);
  auto without = [](std::vector<std::string> names, const std::string& gone) {
    names.erase(std::find(names.begin(), names.end(), gone));
    return names;
  };
  // The third Fields read belonged to "Last Name" of the first entry.
  EXPECT_EQ(FieldNames(entries[0]), without(without(kAllFieldNames, "Department"), "Last Name"));
  EXPECT_EQ(FieldNames(entries[1]), without(kAllFieldNames, "Department"));
}

TEST_F(RunTest, EntriesPostedBeforeAFailureStayWhole) {
  Configure("entries.Add@3");
  RunOn(Export(5));
  auto entries = Entries();
  ASSERT_EQ(entries.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(entries[i].display_name, " First" + std::to_string(i + 1) + " Last" + std::to_string(i + 1));
    EXPECT_EQ(FieldNames(entries[i]), kAllFieldNames);
  }
}

// Time that passes only when the busy policy waits, so that a client busy
// for a minute costs the test nothing.
class PolicyClock : public gw::busy::Clock {
 public:
  PolicyClock() { gw::busy::Current().set_clock(this); }
  ~PolicyClock() override {
    gw::busy::Current().set_clock(nullptr);
    gw::busy::Current().set_limit(gw::busy::kDefaultLimit);
  }
  gw::busy::Millis Now() override { return now_; }
  void Wait(gw::busy::Millis pause) override { now_ += pause; }

 private:
  gw::busy::Millis now_{0};
};

// A client that turns calls away while it shows a dialog is waited for:
// each call turned away is made again, so every entry and field arrives
// once; one busy past the limit fails as the call would have failed.
TEST_F(RunTest, ABusyClientIsWaitedForAndNothingArrivesTwice) {
  PolicyClock clock;
  // What a run does with a client that is never busy.
  StartCase();
  RunOn(Export(3));
  const std::vector<Entry> all = Entries();
  std::vector<std::string> wire;
  for (const auto& r : Journal()) wire.push_back(standin::FormatJournalLine(r));
  ASSERT_EQ(all.size(), 3u);

  const std::string busy_text = "OLE error 8001010A.";
  const struct {
    std::string faults;
    std::chrono::seconds limit;
    const char* member;  // the member turned away, as the journal shows it
    size_t turned_away;  // attempts of it the journal shows so
    std::vector<std::string> errors, general_errors;
    bool closed;
    size_t entries;           // of `all`, whole, then
    const char* lost_field;   // of the next entry, when it alone is lost
  } cases[] = {
      {"busy:session.Login@1=3", 60s, "session.Login", 3, {}, {}, false, 3, nullptr},
      {"busy:books.Add@1=1", 60s, "books.Add", 1, {}, {}, false, 3, nullptr},
      {"busy:entries.Add@2=5", 60s, "entries.Add", 5, {}, {}, false, 3, nullptr},
      {"busy:entry.Fields@16=2", 60s, "entry.Fields", 2, {}, {}, false, 3, nullptr},
      // The third field of the second entry.
      {"busy:fields.add@17=40", 60s, "fields.add", 40, {}, {}, false, 3, nullptr},
      // Busy past the limit of 5 s, which 27 attempts reach: the failure
      // of that step, as for any other. The server cannot tell a call
      // made again from the next one, so it is busy for just those 27.
      {"busy:session.Login@1=27", 5s, "session.Login", 27, {"Unable to access Zenmoor!"}, {},
       true, 0, nullptr},
      {"busy:entries.Add@2=27", 5s, "entries.Add", 27, {}, {busy_text}, false, 1, nullptr},
      {"busy:fields.add@17=27", 5s, "fields.add", 27, {}, {}, false, 1, "Last Name"},
      // One attempt short of the limit: carried out.
      {"busy:fields.add@17=26", 5s, "fields.add", 26, {}, {}, false, 3, nullptr},
      {"busy:entries.Add@2=2", 0s, "entries.Add", 1, {}, {busy_text}, false, 1, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.faults);
    gw::busy::Current().set_limit(c.limit);
    StartCase(c.faults);
    RunOn(Export(3));
    EXPECT_EQ(view_.errors, c.errors);
    EXPECT_EQ(view_.general_errors, c.general_errors);
    EXPECT_EQ(view_.closed, c.closed);

    const std::vector<Entry> got = Entries();
    std::vector<Entry> want(all.begin(), all.begin() + static_cast<long>(c.entries));
    if (c.lost_field) {
      Entry partial = all[c.entries];
      std::erase_if(partial.fields, [&](const auto& f) { return std::get<0>(f) == c.lost_field; });
      want.push_back(partial);
      want.insert(want.end(), all.begin() + static_cast<long>(c.entries) + 1, all.end());
    }
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].display_name, want[i].display_name) << i;
      EXPECT_EQ(got[i].fields, want[i].fields) << i;
    }

    // Each attempt turned away is in the journal, one after another, just
    // where the call was made; the rest is the wire of a run that never met
    // a busy client, cut where the failure ends it.
    std::vector<std::string> served;
    size_t turned_away = 0, first = 0;
    const std::vector<standin::JournalRecord> journal = Journal();
    for (size_t i = 0; i < journal.size(); ++i) {
      if (journal[i].outcome != standin::CallOutcome::kBusy) {
        served.push_back(standin::FormatJournalLine(journal[i]));
        continue;
      }
      EXPECT_EQ(journal[i].object + "." + journal[i].member, c.member);
      if (turned_away++ == 0) first = i;
      EXPECT_EQ(i, first + turned_away - 1) << "the attempts turned away are apart";
    }
    EXPECT_EQ(turned_away, c.turned_away);
    if (c.errors.empty() && c.general_errors.empty() && !c.lost_field) {
      EXPECT_EQ(served, wire) << wiretable::FirstDifference(served, wire);
    } else {
      ASSERT_LE(first, wire.size());
      EXPECT_EQ(std::vector<std::string>(served.begin(), served.begin() + static_cast<long>(first)),
                std::vector<std::string>(wire.begin(), wire.begin() + static_cast<long>(first)));
    }
  }
}

// Only an ordinary file is an export: a pipe would hang the run or pass
// for an empty export, a device or a folder has nothing to convert. Each is
// told apart before any automation call, and nothing waits on a pipe.
TEST_F(RunTest, ExportThatCannotBeOpenedStopsBeforeAnyCall) {
  const std::string fifo = (dir_.path() / "pipe").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string path;
    const char* error;
  } cases[] = {
      {"", text::kErrOpenImport},
      {(dir_.path() / "missing.txt").string(), text::kErrOpenImport},
      {dir_.path().string(), text::kErrExportNotAFile},
      {fifo, text::kErrExportNotAFile},
      {"/dev/null", text::kErrExportNotAFile},
  };
  for (const auto& c : cases) {
    view_ = RecordingView();
    view_.export_path = c.path;
    ConversionRun run(view_, activator_);
    run.Convert();
    EXPECT_EQ(view_.errors, std::vector<std::string>{c.error}) << c.path;
    EXPECT_FALSE(view_.closed);
    EXPECT_EQ(view_.events.size(), 1u);
  }
  EXPECT_TRUE(Journal().empty());
}

TEST_F(RunTest, CleanedCopyThatCannotBeCreatedClosesTheWindow) {
  fs::create_directory(dir_.path() / "zmcnvt.cvt");  // a folder in its place
  RunOn(Export(2));
  EXPECT_EQ(view_.errors, std::vector<std::string>{"Unable to create output file!"});
  EXPECT_TRUE(view_.closed);
  EXPECT_EQ(view_.events.back(), "close");
  EXPECT_TRUE(Entries().empty());
}

struct LoopCase {
  const char* name;
  std::string data;
  size_t entries;
};

TEST_F(RunTest, WhichLinesBecomeContacts) {
  const LoopCase cases[] = {
      {"20-byte line skipped, 21-byte line posted",
       kHeader + "\r\n" + Contact(1) + "\r\n" + std::string(20, 'a') + "\r\n" +
           std::string(21, 'b') + "\r\n",
       2},
      {"a long header is never posted", std::string(500, 'h') + "\r\n" + Contact(1), 1},
      {"lines ending in LF alone", kHeader + "\n" + Contact(1) + "\n" + Contact(2) + "\n", 2},
      {"lines ending in CR alone", kHeader + "\r" + Contact(1) + "\r" + Contact(2), 2},
      {"0x1A does not end the import",
       kHeader + "\r\n" + Contact(1) + "\r\n\x1a\r\n" + Contact(2) + "\r\n", 2},
      {"blank lines between contacts", kHeader + "\r\n\r\n" + Contact(1) + "\r\n\r\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartCase();
    RunOn(c.data);
    EXPECT_TRUE(view_.errors.empty());
    EXPECT_TRUE(view_.general_errors.empty());
    EXPECT_EQ(Entries().size(), c.entries);
  }
}

// What is plainly no export is refused once the pass has read it, before
// the session is made: the error box names the trouble and where it
// starts, the window stays open and idle, and nothing is sent.
TEST_F(RunTest, WhatIsPlainlyNoExportIsRefusedBeforeAnyCall) {
  auto lines = [](std::vector<std::string> ls) {
    std::string out;
    for (const auto& l : ls) out += l + "\r\n";
    return out;
  };
  // One stray quote in a value: "B"ob" opens a quote nothing closes.
  const std::string stray = ContactLine({{kFirstName, "B\"ob"}, {kLastName, "Baker"}});
  const std::string semicolons = "\"Record\";\"First Name\";\"Last Name\";\"Title\"";
  const std::string tabs = "Record\tFirst Name\tLast Name\tTitle";
  const struct {
    const char* name;
    std::string data;
    std::string error_starts;  // the error box's text starts so
  } refused[] = {
      {"semicolons", lines({semicolons, "\"1\";\"Ann\";\"Archer\";\"Dr.\"", "\"2\";\"Bob\";\"Baker\";\"\""}),
       "The file to convert is not comma-delimited: line 2, its first contact, has no comma "
       "between its values but semicolons."},
      {"tabs", lines({tabs, "1\tAnn\tArcher\tDr. med.", "2\tBob\tBaker\tMr. and Mrs."}),
       "The file to convert is not comma-delimited: line 2, its first contact, has no comma "
       "between its values but tabs."},
      {"one column, blank lines first", lines({"Name", "", "Ann Archer of Acme Inc.", "Bob Baker of Bakery Ltd"}),
       "The file to convert is not comma-delimited: line 3, its first contact, has no comma "
       "between its values."},
      {"a quote left open", lines({kHeader, Contact(1), stray, Contact(3), Contact(4)}),
       "A quote in the file to convert is never closed, so the contacts after it would be "
       "merged into one. The trouble starts on line 3."},
      {"two stray quotes merge the lines between them",
       lines({kHeader, Contact(1), stray, Contact(3), stray, Contact(5)}),
       "The quotes in the file to convert merge several contacts into one: line 3 holds "},
      {"empty", "", text::kErrNoContacts},
      {"the header alone", lines({kHeader}), text::kErrNoContacts},
      {"the header without a line end", kHeader, text::kErrNoContacts},
      {"the header and lines too short to be contacts", lines({kHeader, "", "\"short\""}),
       text::kErrNoContacts},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    StartCase();
    RunOn(c.data);
    ASSERT_EQ(view_.errors.size(), 1u);
    EXPECT_EQ(view_.errors[0].rfind(c.error_starts, 0), 0u) << view_.errors[0];
    EXPECT_TRUE(view_.general_errors.empty());
    EXPECT_FALSE(view_.closed);
    EXPECT_TRUE(Journal().empty()) << "an automation call was made";
    // The pass ran and the look it set is gone again, the box shown first.
    std::vector<std::string> want = {"caption:Closing temp file",
                                     "caption:Preparing to import, please wait.",
                                     "error:" + view_.errors[0]};
    want.insert(want.end(), kIdleLook.begin(), kIdleLook.end());
    ASSERT_GE(view_.events.size(), want.size());
    EXPECT_EQ(std::vector<std::string>(view_.events.end() - static_cast<long>(want.size()),
                                       view_.events.end()),
              want);
  }

  // What looks odd but is an export all the same goes through as before.
  const struct {
    const char* name;
    std::string data;
    size_t entries;
  } read[] = {
      {"saved again with commas and without quotes",
       lines({"Record,First Name,Last Name", "1,Ann,Archer,x,Dr.,Acme Inc.", "2,Bob,Baker,,,Bakery Ltd"}), 2},
      {"a header shorter than the contacts under it", lines({"Name,Phone", Contact(1), Contact(2)}), 2},
      {"a header of one column", lines({std::string(500, 'h'), Contact(1)}), 1},
      {"two columns are enough", lines({"Name,Phone", "Ann Archer of Acme Inc.,555 0100"}), 1},
      {"a quote doubled inside a value", lines({kHeader, ContactLine({{kFirstName, "B\"\"ob"}})}), 1},
  };
  for (const auto& c : read) {
    SCOPED_TRACE(c.name);
    StartCase();
    RunOn(c.data);
    EXPECT_TRUE(view_.errors.empty()) << view_.errors[0];
    EXPECT_EQ(Entries().size(), c.entries);
  }
}

struct FileFaultCase {
  const char* name;
  std::vector<FaultyFileSystem::Fault> faults;
  size_t max_chunk;
  int64_t disk_room;
  std::vector<std::string> errors;
  size_t entries;
};

TEST_F(RunTest, FileFaults) {
  using Op = FaultyFileSystem::Op;
  const std::string kExport = "export.txt", kCopy = "zmcnvt.cvt";
  const FileFaultCase cases[] = {
      {"export read fails at once", {{Op::kRead, 1, false, 5, kExport}}, SIZE_MAX, -1,
       {"Unable to open file zmcnvt.cvt."}, 0},
      {"export read fails mid-way", {{Op::kRead, 3, false, 5, kExport}}, 1000, -1,
       {"Unable to open file zmcnvt.cvt."}, 0},
      {"cleaned copy write fails once", {{Op::kWrite, 1, false, 5, kCopy}}, 1000, -1,
       {"Unable to open file zmcnvt.cvt."}, 0},
      // The copy is closed once the import has read it to the end (the
      // guard's looks at it close what they open without a word): nothing
      // is lost by then.
      {"cleaned copy close fails", {{Op::kClose, 0, true, 5, kCopy}}, SIZE_MAX, -1, {}, 8},
      {"disk full", {}, SIZE_MAX, 500, {"Unable to open file zmcnvt.cvt."}, 0},
      {"cleaned copy cannot be turned around to read", {{Op::kRewind, 1, false, 13, kCopy}},
       SIZE_MAX, -1, {"Unable to open file zmcnvt.cvt."}, 0},
      {"header line cannot be read", {{Op::kRead, 1, false, 5, kCopy}}, SIZE_MAX, -1,
       {"Unable to read file zmcnvt.cvt."}, 0},
      {"cleaned copy read fails mid-import", {{Op::kRead, 3, true, 5, kCopy}}, 300, -1,
       {"Unable to read file zmcnvt.cvt."}, 3},
      {"export reads fail from the second on", {{Op::kRead, 2, true, 5, kExport}}, 500, -1,
       {"Unable to open file zmcnvt.cvt."}, 0},
      {"every cleaned copy write fails", {{Op::kWrite, 0, true, 28, kCopy}}, SIZE_MAX, -1,
       {"Unable to open file zmcnvt.cvt."}, 0},
      {"every cleaned copy read fails", {{Op::kRead, 0, true, 5, kCopy}}, SIZE_MAX, -1,
       {"Unable to read file zmcnvt.cvt."}, 0},
      {"short reads and writes", {}, 7, -1, {}, 8},
      {"export close fails after a whole read", {{Op::kClose, 1, false, 5, kExport}}, SIZE_MAX, -1,
       {"Unable to open file zmcnvt.cvt."}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartCase();
    FaultyFileSystem files;
    files.faults = c.faults;
    files.max_chunk = c.max_chunk;
    files.disk_room = c.disk_room;
    RunOn(Export(8), files);
    EXPECT_EQ(view_.errors, c.errors);
    EXPECT_FALSE(view_.closed);
    EXPECT_EQ(std::vector<std::string>(view_.events.end() - 4, view_.events.end()), kIdleLook);
    EXPECT_EQ(Entries().size(), c.entries);
  }
}

// Every open, read, write and close of a run, failed once and from then
// on: whatever the failure, the run either says nothing and posted every
// contact, or shows one message and posted a whole-entry prefix of them;
// and a failure before the cleaned copy is whole posts nothing.
TEST_F(RunTest, AFailureAtAnyFileOperationIsReportedAndLosesNothing) {
  using Op = FaultyFileSystem::Op;
  const std::string data = Export(5);
  FaultyFileSystem counting;
  counting.max_chunk = 64;  // many reads and writes, so each can fail
  StartCase();
  RunOn(data, counting);
  const std::vector<Entry> all = Entries();
  ASSERT_EQ(all.size(), 5u);
  ASSERT_TRUE(view_.errors.empty());
  // The pass reads the export and writes the copy; its calls come first.
  const std::map<Op, int> calls = counting.calls;
  const int pass_reads = static_cast<int>(data.size() / 64) + 2;

  const std::vector<std::string> known = {
      "Unable to open import file.", "Unable to create output file!",
      "Unable to open file zmcnvt.cvt.", "Unable to read file zmcnvt.cvt."};
  // No truncation: the copy is made new in a fresh folder.
  EXPECT_EQ(calls.count(Op::kTruncate), 0u);
  for (Op op : {Op::kOpen, Op::kRead, Op::kWrite, Op::kClose, Op::kIdentify, Op::kInspect,
                Op::kRewind}) {
    for (int n = 1; n <= calls.at(op); ++n) {
      for (bool persistent : {false, true}) {
        SCOPED_TRACE(::testing::Message() << "op " << static_cast<int>(op) << " call " << n
                                          << (persistent ? " onwards" : " once"));
        StartCase();
        FaultyFileSystem files;
        files.max_chunk = 64;
        files.faults = {{op, n, persistent, 5, ""}};
        RunOn(data, files);
        std::vector<Entry> got = Entries();
        EXPECT_LE(view_.errors.size(), 1u);
        EXPECT_TRUE(view_.general_errors.empty());
        if (view_.errors.empty()) {
          EXPECT_EQ(got.size(), all.size()) << "a short import passed for a whole one";
          continue;
        }
        EXPECT_NE(std::find(known.begin(), known.end(), view_.errors[0]), known.end())
            << view_.errors[0];
        ASSERT_LE(got.size(), all.size());
        for (size_t i = 0; i < got.size(); ++i) {
          EXPECT_EQ(got[i].display_name, all[i].display_name);
          EXPECT_EQ(got[i].fields, all[i].fields);
        }
        // Opens and closes: the export, the write guard's two looks at the
        // copy (before the automation set-up, as the pass starts), the copy
        // the pass writes.
        bool in_pass = op == Op::kWrite || op == Op::kIdentify || op == Op::kInspect ||
                       op == Op::kRewind ||
                       (op == Op::kOpen && n <= 4) || (op == Op::kClose && n <= 4) ||
                       (op == Op::kRead && n <= pass_reads);
        if (in_pass) {
          EXPECT_TRUE(got.empty()) << "posted from a cleaned copy not written whole";
        }
      }
    }
  }
}

}  // namespace
}  // namespace quenlow
