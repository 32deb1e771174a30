/*
 * Checks how stored data comes out again: as JSON, as a table and through the command-line tool.
 * The JSON tests build books with the fixture's wire calls and compare the whole dump with one
 * expected string, read back from disk or taken from the store in memory. The tool test runs the
 * program through a shell on the folder this process is writing to, so the journal has to be
 * flushed before the tool reads it and the last reference dropped before a reset can succeed. The
 * table test uses neither fixture nor wire and fills a Store directly.
 */
#include <sys/wait.h>

#include <cstdio>
#include <fstream>

#include "standin_test_support.h"

namespace quenlow::standin::testing {
namespace {

TEST_F(StandinTest, DumpEscapesAndKeepsCreationOrder) {
  DispatchPtr book = AddBook(u"B\u00fccher \"1\"");
  DispatchPtr first = AddEntry(book, u"M\u00fcller, J\u00fcrgen", u"back\\slash");
  DispatchPtr second = AddEntry(book, u"tab\there", u"line\r\nfeed");
  DispatchPtr other = AddEntry(AddBook(u"second"), u"");
  ASSERT_TRUE(first && second && other);
  struct Field {
    DispatchPtr entry;
    std::u16string name;
    std::u16string value;
  };
  // The rows alternate between the two entries, so each entry has to keep an order of its own:
  // Title, Lone, Quote for the first and Notes, Empty for the second. The length 7 counts three
  // control characters, a space and "end".
  const Field fields[] = {
      {second, u"Notes", std::u16string(u"\x01\x1f\x7f end", 7)},
      {first, u"Title", u"\u20ac 5 \U0001F600"},
      {first, u"Lone", u"\xdc00!"},
      {second, u"Empty", u""},
      {first, u"Quote", u"\"/\\"},
  };
  for (const Field& f : fields) ASSERT_EQ(AddField(f.entry, f.name, f.value).outcome, Outcome::kOk);

  // Control characters below 0x20 are escaped, by short forms such as \t where JSON has them,
  // while 0x7f and the slash come out as they are. The Notes line is an ordinary literal, not a
  // raw one, so that \x7f becomes the byte itself.
  const std::string expected =
      R"({"books":[{"name":"Bücher \"1\"","entries":[)"
      R"({"display_name":"Müller, Jürgen","email":"back\\slash","fields":[)"
      // A lone surrogate has no UTF-8: the dump shows U+FFFD for it.
      R"(["Title",1,"€ 5 😀"],["Lone",1,"�!"],["Quote",1,"\"/\\"]]},)"
      R"({"display_name":"tab\there","email":"line\r\nfeed","fields":[)"
      "[\"Notes\",1,\"\\u0001\\u001f\x7f end\"],[\"Empty\",1,\"\"]]}]},"
      R"({"name":"second","entries":[{"display_name":"","email":"","fields":[]}]}]})";
  EXPECT_EQ(DumpFromDisk(), expected);
  // The same through memory alone.
  Reconfigure("", true);
  book = AddBook(u"B\u00fccher \"1\"");
  first = AddEntry(book, u"M\u00fcller, J\u00fcrgen", u"back\\slash");
  second = AddEntry(book, u"tab\there", u"line\r\nfeed");
  other = AddEntry(AddBook(u"second"), u"");
  // A second array is needed because the rows of the first still refer to the entries made on
  // disk.
  const Field again[] = {
      {second, u"Notes", std::u16string(u"\x01\x1f\x7f end", 7)},
      {first, u"Title", u"\u20ac 5 \U0001F600"},
      {first, u"Lone", u"\xdc00!"},
      {second, u"Empty", u""},
      {first, u"Quote", u"\"/\\"},
  };
  for (const Field& f : again) ASSERT_EQ(AddField(f.entry, f.name, f.value).outcome, Outcome::kOk);
  // DumpFromDisk would prove nothing here: home_ still holds the same books from the first half
  // and would match as well.
  EXPECT_EQ(DumpConfiguredStore(), expected);
}

// The 300 fields use 150 names, so the second half brings back known ones. Fields 0 and 150 are
// both "n0", with the values 0 and 150, and both must appear: a repeated name adds a field and
// does not replace the earlier one.
TEST_F(StandinTest, ManyDistinctFieldNamesStayAttachedToTheirValues) {
  // Names are shared between fields; a stream of new ones must not mix them up.
  Reconfigure("", true);
  DispatchPtr entry = AddEntry(AddBook(), u"x");
  std::string expected_fields;
  for (int i = 0; i < 300; ++i) {
    std::string name = "n";
    name += std::to_string(i % 150);
    std::string value = std::to_string(i);
    ASSERT_EQ(AddField(entry, utf::ToUtf16(name), utf::ToUtf16(value)).outcome, Outcome::kOk);
    if (i) expected_fields += ',';
    expected_fields += "[\"";
    expected_fields += name;
    expected_fields += "\",1,\"";
    expected_fields += value;
    expected_fields += "\"]";
  }
  EXPECT_EQ(DumpConfiguredStore(),
            R"({"books":[{"name":"from Organizer","entries":[{"display_name":"x","email":"","fields":[)" +
                expected_fields + "]}]}]}");
}

// A status of -1 means that the command could not be started or did not end by a normal exit,
// which keeps it apart from the tool's own 0, 1 and 2.
struct ToolRun {
  int status = -1;
  std::string out;
};

// The command goes through a shell. The environment text stands before the program as an
// assignment and holds for that run alone, and callers must quote paths themselves. Error output
// is mixed in only on request, so exact comparisons of out see standard output alone.
ToolRun RunTool(const std::string& arguments, const std::string& environment = "",
               bool with_stderr = false) {
  ToolRun run;
  std::string command = environment + " " + STANDIN_TOOL_PATH + " " + arguments +
                        (with_stderr ? " 2>&1" : " 2>/dev/null");
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
  int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST_F(StandinTest, ToolDumpsJournalsAndResets) {
  // The book is a temporary, so after this statement entry is the only reference the test holds.
  // The reset further down depends on that.
  DispatchPtr entry = AddEntry(AddBook(), u"Doe, Jane");
  ASSERT_EQ(AddField(entry, u"Title", u"Dr \u00e9").outcome, Outcome::kOk);
  FlushJournal();
  std::string home = "--home '" + home_ + "' ";

  ToolRun dump = RunTool(home + "dump");
  EXPECT_EQ(dump.status, 0);
  EXPECT_EQ(dump.out,
            R"({"books":[{"name":"from Organizer","entries":[{"display_name":"Doe, Jane","email":"","fields":[["Title",1,"Dr é"]]}]}]})"
            "\n");

  // ZENMOOR_STANDIN_HOME does what --home does.
  ToolRun journal = RunTool("journal", "ZENMOOR_STANDIN_HOME='" + home_ + "'");
  EXPECT_EQ(journal.status, 0);
  // One line for each call the helpers made: three from Books, one from AddBook, two from AddEntry
  // and two from AddField. The dump run just before leaves no line of its own.
  EXPECT_EQ(journal.out,
            "session.Login call() -> ok\n"
            "session.RootAccount read() -> ok\n"
            "account.AddressBooks read() -> ok\n"
            "books.Add call(\"from Organizer\") -> ok\n"
            "book.AddressBookEntries read() -> ok\n"
            "entries.Add call(ref \"Doe, Jane\", ref \"\") -> ok\n"
            "entry.Fields read() -> ok\n"
            "fields.add call(\"Title\", 1, ref \"Dr é\") -> ok\n");

  // Not while a session could still write: the entry still holds the store.
  ToolRun refused = RunTool(home + "reset", "", true);
  EXPECT_EQ(refused.status, 1);
  EXPECT_THAT(refused.out, ::testing::HasSubstr("is in use by a session"));
  // The refused reset must not have removed anything.
  EXPECT_THAT(RunTool(home + "dump").out, ::testing::HasSubstr("Doe, Jane"));
  // Gives up the last reference and with it the hold on the store; without this the next reset
  // would be refused like the one before.
  entry = nullptr;
  EXPECT_EQ(RunTool(home + "reset").status, 0);
  EXPECT_EQ(RunTool(home + "dump").out, "{\"books\":[]}\n");
  EXPECT_EQ(RunTool(home + "journal").out, "");

  // A folder that was never used reads as an empty store.
  EXPECT_EQ(RunTool("--home '" + root_ + "/never' dump").out, "{\"books\":[]}\n");

  ToolRun help = RunTool("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: zenmoor-standin"), std::string::npos);
  // Status 2 stands for a wrong command line: an unknown command, no command, or --home without
  // its value. A refused reset gives 1.
  EXPECT_EQ(RunTool(home + "frobnicate").status, 2);
  EXPECT_EQ(RunTool(home).status, 2);
  EXPECT_EQ(RunTool("--home").status, 2);
}

}  // namespace
}  // namespace quenlow::standin::testing

namespace quenlow::standin::testing {
namespace {

// The store for people: one row per entry under its book, the columns in
// the order the fields first came, whatever a value holds.
TEST(DumpTable, OneRowPerEntryCutToTheWidth) {
  Store store;
  const uint32_t book = store.AddBook(std::string_view("from Organizer"), 1);
  const uint32_t ann = store.AddEntry(book, std::string_view("Ann Archer"),
                                      std::string_view("ann@example.com"), 1);
  store.AddField(ann, std::string_view("Title"), 1, std::string_view("Dr."));
  store.AddField(ann, std::string_view("City"), 1, std::string_view("Z\xC3\xBCrich"));
  // Each line break character or tab becomes one space in the table, so the \r\n here shows as two
  // spaces and the tab in "Mr.\tJr" as one.
  const uint32_t bob = store.AddEntry(book, std::string_view("Bob\r\nBaker"),
                                      std::string_view(""), 2);
  // Bob's Phone is added before his Title, yet Title stays the first column because Ann's fields
  // brought it earlier. His two Phone values share one cell as "555; 556".
  store.AddField(bob, std::string_view("Phone"), 1, std::string_view("555"));
  store.AddField(bob, std::string_view("Title"), 1, std::string_view("Mr.\tJr"));
  store.AddField(bob, std::string_view("Phone"), 1, std::string_view("556"));
  store.AddBook(std::string_view("empty"), 2);

  const std::string pad24(24 - 15, ' '), name_pad(26 - 10, ' ');
  EXPECT_EQ(DumpTable(store, 0),
            "Address book \"from Organizer\": 2 entries\n"
            "Display name               E-mail                   Title            City       "
            "      Phone\n"
            "Ann Archer" + name_pad + " ann@example.com" + pad24 +
            " Dr.              Z\xC3\xBC" "rich\n"
            "Bob  Baker                                          Mr. Jr"
            "                            555; 556\n"
            "\n"
            "Address book \"empty\": 0 entries\n"
            "Display name               E-mail\n");
  // The width includes the "~". At 30, the name column and its space take 27, which leaves "an"
  // and the mark. At 72, City starts after 69 characters, so "Zü~" just fits: the ü counts as one
  // although it is two bytes.
  const struct {
    size_t width;
    const char* ann;
  } cuts[] = {
      {5, "Ann ~"},
      {30, "Ann Archer                 an~"},
      {72, "Ann Archer                 ann@example.com          Dr.              Z\xC3\xBC~"},
  };
  for (const auto& c : cuts) {
    const std::string table = DumpTable(store, c.width);
    // The line breaks on both sides make this match a whole row, so nothing may follow the "~".
    EXPECT_NE(table.find(std::string("\n") + c.ann + "\n"), std::string::npos) << table;
  }
}

}  // namespace
}  // namespace quenlow::standin::testing
