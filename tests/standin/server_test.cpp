#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>

#include "standin/files.h"
#include "tests/common/child_process.h"
#include "standin_test_support.h"

namespace quenlow::standin::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Walks the whole chain of objects with oddly cased names, so one pass covers a member of every
// kind of object. Each link is asserted before the next call because that call is made on the
// object just returned.
TEST_F(StandinTest, MemberNamesIgnoreAsciiCaseOnly) {
  DispatchPtr session = NewSession();
  EXPECT_EQ(Call(session, u"lOgIn").outcome, Outcome::kOk);
  Reply account = Read(session, u"ROOTACCOUNT");
  ASSERT_TRUE(account.object);
  Reply books = Read(account.object, u"addressbooks");
  ASSERT_TRUE(books.object);
  Reply book = Call(books.object, u"ADD", {Str(u"b")});
  ASSERT_TRUE(book.object);
  EXPECT_TRUE(Call(books.object, u"ITEM", {Str(u"b")}).object);
  Reply entries = Read(book.object, u"addressBookEntries");
  ASSERT_TRUE(entries.object);
  Reply entry = Call(entries.object, u"aDd", {Ref(u"x"), Ref(u"")});
  ASSERT_TRUE(entry.object);
  Reply fields = Read(entry.object, u"fields");
  ASSERT_TRUE(fields.object);
  EXPECT_EQ(Call(fields.object, u"ADD", {Str(u"n"), Int(1), Ref(u"v")}).outcome, Outcome::kOk);

  // Names that only look alike, and members of the wrong object.
  struct Case {
    DispatchPtr object;
    std::u16string member;
  };
  // Each row pairs a live object with a name it must not know. The trailing space shows that names
  // are not trimmed, and AddressBooks on the session shows that a name known to one object is not
  // looked up on another. The last two rows would match only if the comparison folded case or
  // width beyond ASCII.
  const Case unknown[] = {
      {session, u"Logon"},          {session, u"Login "},
      {session, u""},               {session, u"AddressBooks"},
      {account.object, u"Login"},   {books.object, u"Fields"},
      {entry.object, u"add"},       {fields.object, u"Fields"},
      {books.object, u"\u0130tem"},  // dotted capital I folds only outside ASCII
      {entries.object, u"\uff41dd"},  // fullwidth a
  };
  for (const Case& c : unknown) {
    Reply reply = Call(c.object, c.member);
    EXPECT_EQ(reply.outcome, Outcome::kUnknownName) << utf::ToUtf8(c.member);
    // An unknown name has its own outcome and code, apart from kFailed with kCodeException, which
    // the other tests expect when a known member refuses its arguments.
    EXPECT_EQ(reply.error.code, gw::kCodeUnknownName);
  }
}

TEST_F(StandinTest, BookNamesMustBeNewToAddAndPresentToOpen) {
  DispatchPtr books = Books();
  EXPECT_EQ(Call(books, u"Add", {Str(u"from Organizer")}).outcome, Outcome::kOk);

  // Adding a taken name is an error, not a lookup: the reply carries no object, so a client that
  // wants the existing book has to ask for it with item.
  Reply taken = Call(books, u"Add", {Str(u"from Organizer")});
  EXPECT_EQ(taken.outcome, Outcome::kFailed);
  EXPECT_EQ(taken.error.code, gw::kCodeException);
  EXPECT_THAT(taken.description(), HasSubstr("\"from Organizer\" already exists"));
  EXPECT_FALSE(taken.object);

  // Book names are compared exactly, unlike member names: "from organizer" does not find "from
  // Organizer", although the member itself may be spelled item or ITEM.
  Reply absent = Call(books, u"item", {Str(u"from organizer")});
  EXPECT_EQ(absent.outcome, Outcome::kFailed);
  EXPECT_THAT(absent.description(), HasSubstr("no address book named \"from organizer\""));

  // The book stays reachable from another session and after a restart.
  EXPECT_EQ(Call(Books(), u"item", {Str(u"from Organizer")}).outcome, Outcome::kOk);
  Reconfigure();
  EXPECT_EQ(Call(Books(), u"item", {Str(u"from Organizer")}).outcome, Outcome::kOk);
  EXPECT_EQ(Call(Books(), u"Add", {Str(u"from Organizer")}).outcome, Outcome::kFailed);
}

// Builds one valid object of each kind first, so that each refusal below can only come from the
// arguments. The setup stores a single entry "x" without fields, and the dump at the end must
// still show just that, which proves the arguments are checked before anything is written.
TEST_F(StandinTest, BadArgumentsFailWithAReason) {
  DispatchPtr session = NewSession();
  DispatchPtr books = Books();
  DispatchPtr book = Call(books, u"Add", {Str(u"b")}).object;
  DispatchPtr entries = Read(book, u"AddressBookEntries").object;
  DispatchPtr entry = Call(entries, u"Add", {Str(u"x"), Str(u"")}).object;
  DispatchPtr fields = Read(entry, u"Fields").object;
  ASSERT_TRUE(fields);

  struct Case {
    const char* what;
    DispatchPtr object;
    std::u16string member;
    std::vector<WireArg> args;
    const char* reason;
  };
  // The rows cover the number of arguments, then their types, then the value of the field type.
  // Type 0 and type 2 sit on either side of 1, the one supported type, while the text "1" must not
  // be converted to a number.
  const Case cases[] = {
      {"Login with an argument", session, u"Login", {Int(1)}, "takes 0 arguments, got 1"},
      {"books.Add without name", books, u"Add", {}, "takes 1 argument, got 0"},
      {"books.item with a number", books, u"item", {Int(3)}, "Argument 1 of books.item must be a string"},
      {"entries.Add with one argument", entries, u"Add", {Ref(u"x")}, "takes 2 arguments, got 1"},
      {"entries.Add with a number", entries, u"Add", {Ref(u"x"), Int(0)}, "Argument 2"},
      {"Fields with an argument", entry, u"Fields", {Str(u"x")}, "takes 0 arguments"},
      {"fields.add type 0", fields, u"add", {Str(u"n"), Int(0), Ref(u"v")}, "Field type 0 is not supported"},
      {"fields.add type 2", fields, u"add", {Str(u"n"), Int(2), Ref(u"v")}, "Field type 2 is not supported"},
      {"fields.add type as text", fields, u"add", {Str(u"n"), Str(u"1"), Ref(u"v")}, "Argument 2 of fields.add must be an integer"},
      {"fields.add numeric value", fields, u"add", {Str(u"n"), Int(1), Int(5)}, "Argument 3"},
      {"fields.add four arguments", fields, u"add", {Str(u"n"), Int(1), Ref(u"v"), Ref(u"w")}, "takes 3 arguments, got 4"},
  };
  for (const Case& c : cases) {
    // The row is const, and a call may write into its by-reference arguments, so the call works on
    // a copy.
    std::vector<WireArg> args = c.args;
    Reply reply = Invoke(c.object, c.member, CallKind::kCall, args);
    EXPECT_EQ(reply.outcome, Outcome::kFailed) << c.what;
    EXPECT_EQ(reply.error.code, gw::kCodeException) << c.what;
    EXPECT_THAT(reply.description(), HasSubstr(c.reason)) << c.what;
  }
  // None of the refused calls stored anything.
  EXPECT_EQ(DumpFromDisk(),
            R"({"books":[{"name":"b","entries":[{"display_name":"x","email":"","fields":[]}]}]})");
}

// Reads the same member before and after Login on one session, then on a second session. The last
// read must fail even though the first session is logged in by then, so the login belongs to the
// session and not to the server.
TEST_F(StandinTest, RootAccountNeedsALogin) {
  DispatchPtr session = NewSession();
  Reply early = Read(session, u"RootAccount");
  EXPECT_EQ(early.outcome, Outcome::kFailed);
  EXPECT_THAT(early.description(), HasSubstr("Not logged in"));
  ASSERT_EQ(Call(session, u"Login").outcome, Outcome::kOk);
  EXPECT_TRUE(Read(session, u"RootAccount").object);
  // Logging in is per session.
  EXPECT_EQ(Read(NewSession(), u"RootAccount").outcome, Outcome::kFailed);
}

TEST_F(StandinTest, LoginFailsWhenTheStoreFolderCannotBeUsed) {
  std::string file = root_ + "/plain-file";
  std::ofstream(file) << "x";
  // Neither path can become a folder: the first is a regular file and the second would lie beneath
  // one. Configuring and creating the session still succeed; the error appears at Login, and the
  // session then stays logged out, as the refused RootAccount shows.
  for (const std::string& home : {file, file + "/store"}) {
    Configure(Options{home, false, ""});
    DispatchPtr session = NewSession();
    Reply login = Call(session, u"Login");
    EXPECT_EQ(login.outcome, Outcome::kFailed) << home;
    EXPECT_EQ(login.error.code, gw::kCodeException);
    EXPECT_THAT(login.description(), HasSubstr("Cannot create the store folder \"" + home + "\""));
    EXPECT_EQ(Read(session, u"RootAccount").outcome, Outcome::kFailed);
  }
  // A folder whose log cannot be opened for writing.
  std::filesystem::create_directories(home_ + "/store.log");
  // A folder now stands where the log file belongs, so the store folder itself is usable and the
  // failure comes from the next step, opening the log. That is why the expected text differs from
  // the one in the loop.
  Reconfigure();
  Reply login = Call(NewSession(), u"Login");
  EXPECT_EQ(login.outcome, Outcome::kFailed);
  EXPECT_THAT(login.description(), HasSubstr("Cannot open the store"));
}

// Runs one script of calls under each fault setting and writes every attempt down as a letter, so
// a whole run is compared as one short string. For "entries.Add@2+" the first call works and the
// second and third fail, which gives "off".
TEST_F(StandinTest, InjectedFailuresHitTheChosenCalls) {
  struct Case {
    const char* faults;
    // What happens to three entries.Add calls and three fields.add calls
    // (fields Title, Zip, Title): 'o' ok, 'f' failed, 'e' ok but empty,
    // 'b' turned away busy (each attempt of a call it turns away is shown,
    // and the call is then made again until it is carried out).
    const char* entries;
    // Left empty where the fields half is not run, as when no entries.Add hands back an entry.
    const char* fields;
  };
  // Calls are counted from 1 for each member, and terms add up. With "fields.add=Title ,
  // fields.add@2" the name hits calls 1 and 3 and the number hits call 2, giving "fff". With
  // "busy:entries.Add@2=3" call 1 passes, call 2 is turned away three times and then carried out,
  // and call 3 passes: "obbboo". Two busy terms for the same call sum their attempts, hence the
  // "bb" that opens "bboobo".
  const Case cases[] = {
      {"", "ooo", "ooo"},
      {"entries.Add", "fff", ""},
      {"entries.Add@2", "ofo", "ooo"},
      // Leading zeros count, and nine digits are the most a number may have.
      {"entries.Add@002,exit:entries.Add@999999999", "ofo", "ooo"},
      {"entries.Add@1,entries.Add@3", "fof", "ooo"},
      {"ENTRIES.ADD@3", "oof", "ooo"},
      {"entries.Add@2+", "off", "ooo"},
      {"fields.add@3+,fields.add@1", "ooo", "fof"},
      {"fields.add=Zip", "ooo", "ofo"},
      {"fields.add=Title , fields.add@2", "ooo", "fff"},
      {"empty:entries.Add", "eee", ""},
      {"empty:fields.add,fields.add@3", "ooo", "eef"},
      {"create,entry.Fields@9", "", ""},
      {"busy:entries.Add@2=3", "obbboo", "ooo"},
      // Attempts turned away are no calls: the second call is still the
      // second, for every other fault too.
      {"busy:entries.Add@2=1,entries.Add@2", "obfo", "ooo"},
      {"busy:entries.Add@1=1,busy:entries.Add@1=1,busy:entries.Add@3=1", "bboobo", "ooo"},
      {"busy:fields.add@3=2,fields.add=Zip", "ooo", "ofbbo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.faults);
    Reconfigure(c.faults);
    DispatchPtr session;
    CallError error;
    // With this fault there is no session to call anything on, so the row ends here and its two
    // empty strings are not compared.
    if (std::string(c.faults).starts_with("create")) {
      EXPECT_EQ(CreateSession(&session, &error), Outcome::kFailed);
      EXPECT_EQ(error.code, gw::kCodeClassNotRegistered);
      continue;
    }
    // The rows share one store folder and a book name must be new, so the fault text, different in
    // each row, is made part of the name.
    DispatchPtr book = AddBook(utf::ToUtf16(std::string("book ") + c.faults));
    ASSERT_TRUE(book);
    DispatchPtr entries = Read(book, u"AddressBookEntries").object;
    DispatchPtr last_entry;
    // One letter per attempt, a call turned away made again at once.
    auto outcome = [](const Reply& r) {
      // The order of the checks matters: a reply that did not fail is judged by its object alone,
      // and only a failed one by its code. The retry code is what separates a call to be made
      // again from one that was carried out and refused.
      if (r.outcome != Outcome::kFailed) return r.object ? 'o' : 'e';
      if (r.error.code != gw::kCodeRetryLater) return 'f';
      EXPECT_EQ(r.description(), "") << "a busy server says no more than that";
      return 'b';
    };
    std::string got;
    for (int i = 0; i < 3; ++i) {
      Reply r;
      // Repeats the call while it is turned away, so i counts calls carried out and not attempts.
      // The message check below relies on this: in "obfo" the failure is the third attempt, yet
      // its text must say call 2. The loop ends because a busy term names a fixed number of
      // attempts.
      do {
        r = Call(entries, u"Add", {Ref(u"e"), Ref(u"")});
        got += outcome(r);
      } while (got.back() == 'b');
      if (got.back() == 'f') {
        EXPECT_EQ(r.error.code, gw::kCodeException);
        EXPECT_EQ(r.description(), "Injected fault in entries.Add call " + std::to_string(i + 1));
      }
      // Keeps the latest entry that was really handed back, so the fields half has something to
      // work on even when the third add failed.
      if (r.object) last_entry = r.object;
    }
    EXPECT_EQ(got, c.entries) << "entries.Add";
    if (!*c.fields) continue;
    if (!last_entry) last_entry = AddEntry(Read(AddBook(u"spare"), u"AddressBookEntries").object, u"s");
    DispatchPtr fields = Read(last_entry, u"Fields").object;
    // Title comes twice and Zip once, so a fault chosen by name and one chosen by number give
    // different patterns: "=Zip" hits call 2 alone, while "=Title" hits calls 1 and 3.
    const char16_t* names[] = {u"Title", u"Zip", u"Title"};
    got.clear();
    for (int i = 0; i < 3; ++i) {
      Reply r;
      do {
        r = Call(fields, u"add", {Str(names[i]), Int(1), Ref(u"v")});
        // fields.add hands back nothing, so an empty reply is its success.
        got += r.outcome == Outcome::kOk ? 'o' : outcome(r);
      } while (got.back() == 'b');
      // A successful fields.add has no object to lose, so the reply looks the same with and
      // without the "empty:" fault. The letter is therefore taken from the fault text, and only
      // for calls that succeeded: in "eef" the third call keeps its 'f'.
      if (got.back() == 'o' && std::string(c.faults).find("empty:fields.add") != std::string::npos) {
        got.back() = 'e';
      }
      if (got.back() == 'f') {
        EXPECT_THAT(r.description(), HasSubstr("Injected fault in fields.add"));
      }
    }
    EXPECT_EQ(got, c.fields) << "fields.add";
  }
}

// A "text:" term changes what an injected failure says but causes no failure by itself. The
// expected strings hold both facts at once: the description where a call fails, and "" where it
// succeeds.
TEST_F(StandinTest, InjectedFailuresCanReportTheTestsOwnText) {
  struct Case {
    const char* faults;
    // Descriptions of two entries.Add calls and of two fields.add calls
    // (fields Zip, Title); "" for a call that succeeds.
    std::vector<std::string> entries;
    std::vector<std::string> fields;
  };
  // The C++ literal halves the backslashes before the server sees the term. "voll\\, caf" arrives
  // as a backslash and a comma, which stand for a plain comma inside the text, and "C:\\\\temp"
  // arrives with two backslashes, which stand for one. A comma without a backslash ends the text.
  // The last row shows that a text set for one member leaves the default message of another alone.
  const Case cases[] = {
      {"entries.Add@2,text:entries.Add=Stra\u00dfe voll\\, caf\u00e9 geschlossen",
       {"", "Stra\u00dfe voll, caf\u00e9 geschlossen"}, {"", ""}},
      // The terms after an escaped text are still terms of their own.
      {"text:ENTRIES.ADD=C:\\\\temp\\\\x\\,y, entries.Add@1", {"C:\\temp\\x,y", ""}, {"", ""}},
      {"text:fields.add=refused here,fields.add=Zip", {"", ""}, {"refused here", ""}},
      {"text:entries.Add=fails nothing alone", {"", ""}, {"", ""}},
      // What is not UTF-8 reaches the client as U+FFFD.
      {"entries.Add@1,text:entries.Add=caf\xE9 ferm\xC3\xA9", {"caf\uFFFD ferm\u00e9", ""},
       {"", ""}},
      {"entries.Add@1,text:books.Add=elsewhere",
       {"Injected fault in entries.Add call 1", ""}, {"", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.faults);
    Reconfigure(c.faults);
    DispatchPtr entries =
        Read(AddBook(utf::ToUtf16(std::string("book ") + c.faults)), u"AddressBookEntries").object;
    ASSERT_TRUE(entries);
    DispatchPtr entry;
    for (size_t i = 0; i < c.entries.size(); ++i) {
      Reply r = Call(entries, u"Add", {Ref(u"e"), Ref(u"")});
      EXPECT_EQ(r.outcome == Outcome::kFailed ? r.description() : "", c.entries[i])
          << "entries.Add call " << i + 1;
      if (r.object) entry = r.object;
    }
    // Each row lets at least one of its two entries.Add calls succeed, so there is an entry for
    // the fields.add calls that follow.
    ASSERT_TRUE(entry);
    const char16_t* names[] = {u"Zip", u"Title"};
    for (size_t i = 0; i < c.fields.size(); ++i) {
      Reply r = AddField(entry, names[i], u"v");
      EXPECT_EQ(r.outcome == Outcome::kFailed ? r.description() : "", c.fields[i])
          << "fields.add call " << i + 1;
    }
  }
}

// An emptied reply says ok but carries no object, while the change is still made. The proof is
// indirect: the book can be opened by name afterwards, and the entry that was never handed back is
// in the dump.
TEST_F(StandinTest, EmptyResultStillDoesTheWork) {
  Reconfigure("empty:session.RootAccount,empty:books.Add,empty:entries.Add");
  DispatchPtr session = NewSession();
  ASSERT_EQ(Call(session, u"Login").outcome, Outcome::kOk);
  Reply account = Read(session, u"RootAccount");
  EXPECT_EQ(account.outcome, Outcome::kOk);
  EXPECT_FALSE(account.object);

  // RootAccount is dropped from the list because an empty account would stop Books() before it
  // reached the books.
  Reconfigure("empty:books.Add,empty:entries.Add");
  DispatchPtr books = Books();
  Reply book = Call(books, u"Add", {Str(u"b")});
  EXPECT_EQ(book.outcome, Outcome::kOk);
  EXPECT_FALSE(book.object);
  // item is not among the faults, so it gives the object that Add withheld. Had the emptied Add
  // stored nothing, this lookup would fail.
  book = Call(books, u"item", {Str(u"b")});
  ASSERT_TRUE(book.object);
  Reply entry = Call(Read(book.object, u"AddressBookEntries").object, u"Add", {Ref(u"x"), Ref(u"")});
  EXPECT_EQ(entry.outcome, Outcome::kOk);
  EXPECT_FALSE(entry.object);
  EXPECT_EQ(DumpFromDisk(),
            R"({"books":[{"name":"b","entries":[{"display_name":"x","email":"","fields":[]}]}]})");
  EXPECT_THAT(JournalFromDisk(), ::testing::Contains(R"(entries.Add call(ref "x", ref "") -> ok, empty reference)"));
}

// Failed calls included: what keeps a failed call's changes out of the
// client's variables is the client's copy-back rule, and only a server that
// makes them shows that rule at work.
TEST_F(StandinTest, RewriteLeavesItsValueInEveryByReferenceString) {
  struct Case {
    const char* faults;
    bool entry;  // entries.Add("d", "s") rather than fields.add("Title", 1, "v")
    // The arguments as the caller must find them after the call. Str and Int values stay as sent,
    // and only Ref texts change.
    std::vector<WireArg> after;
    char outcome;
  };
  // The rows cover a plain value, an empty one, a member the term does not name, and rewriting
  // combined with a failing or an emptied call. The literal "\x9f" "e" is split because a hex
  // escape takes every hex digit that follows, so the letter e would become part of the number.
  const Case cases[] = {
      {"rewrite:fields.add=X", false, {Str(u"Title"), Int(1), Ref(u"X")}, 'o'},
      {"rewrite:FIELDS.ADD=Stra\xc3\x9f" "e \xe2\x82\xac", false,
       {Str(u"Title"), Int(1), Ref(u"Stra\u00dfe \u20ac")}, 'o'},
      {"rewrite:fields.add=", false, {Str(u"Title"), Int(1), Ref(u"")}, 'o'},
      {"rewrite:entries.Add=Y", true, {Ref(u"Y"), Str(u"s")}, 'o'},
      {"rewrite:entries.Add=Y", false, {Str(u"Title"), Int(1), Ref(u"v")}, 'o'},
      {"rewrite:fields.add=X,fields.add@1", false, {Str(u"Title"), Int(1), Ref(u"X")}, 'f'},
      {"rewrite:fields.add=X,fields.add=Title", false, {Str(u"Title"), Int(1), Ref(u"X")}, 'f'},
      {"rewrite:entries.Add=Y,empty:entries.Add", true, {Ref(u"Y"), Str(u"s")}, 'e'},
  };
  // Counts on across the rows and both kinds of store, because the runs on disk share one folder
  // and would clash if a book name came back.
  int books = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.faults);
    // The disk run comes first and the in-memory run leaves no journal on disk, so the last
    // journal line read after this loop is the call from the disk run.
    for (bool in_memory : {false, true}) {
      Reconfigure(c.faults, in_memory);
      DispatchPtr entries =
          Read(AddBook(utf::ToUtf16("b" + std::to_string(++books))), u"AddressBookEntries").object;
      ASSERT_TRUE(entries);
      DispatchPtr target = entries;
      std::vector<WireArg> args = {Ref(u"d"), Str(u"s")};
      if (!c.entry) {
        target = Read(Call(entries, u"Add", {Ref(u"d"), Ref(u"")}).object, u"Fields").object;
        args = {Str(u"Title"), Int(1), Ref(u"v")};
      }
      ASSERT_TRUE(target);
      DispatchPtr result;
      CallError error;
      // Invoked on the object directly with a named vector, as the test has to look at the
      // arguments after the call and not only at the reply.
      Outcome outcome = target->Invoke(c.entry ? u"Add" : u"add", CallKind::kCall, args,
                                       &result, &error);
      // A missing result counts as empty for entries.Add alone, since fields.add returns no object
      // even when it succeeds.
      char got = outcome != Outcome::kOk ? 'f' : (c.entry && !result) ? 'e' : 'o';
      EXPECT_EQ(got, c.outcome) << in_memory;
      ASSERT_EQ(args.size(), c.after.size());
      for (size_t i = 0; i < args.size(); ++i) {
        EXPECT_EQ(args[i].type, c.after[i].type) << i;
        EXPECT_EQ(utf::ToUtf8(args[i].text), utf::ToUtf8(c.after[i].text)) << i << in_memory;
        EXPECT_EQ(args[i].number, c.after[i].number) << i;
      }
    }
    // The journal and the store keep what was sent, not what came back.
    std::vector<std::string> journal = JournalFromDisk();
    ASSERT_FALSE(journal.empty());
    EXPECT_THAT(journal.back(), HasSubstr(c.entry ? R"((ref "d", "s"))" : R"(ref "v"))"));
    EXPECT_THAT(DumpFromDisk(), Not(HasSubstr(R"("Y")")));
    EXPECT_THAT(DumpFromDisk(), Not(HasSubstr(R"("X")")));
  }
}

// With "books.item@2" the second of three lookups must fail in both rounds. If the count were
// carried over, the second round would make calls 4 to 6 and none would fail. The book is added in
// the first round only, because it is still on disk in the second.
TEST_F(StandinTest, FaultCountsStartAgainWithEachConfiguration) {
  for (int round = 0; round < 2; ++round) {
    Reconfigure("books.item@2");
    DispatchPtr books = Books();
    if (round == 0) {
      ASSERT_EQ(Call(books, u"Add", {Str(u"b")}).outcome, Outcome::kOk);
    }
    EXPECT_EQ(Call(books, u"item", {Str(u"b")}).outcome, Outcome::kOk) << round;
    EXPECT_EQ(Call(books, u"item", {Str(u"b")}).outcome, Outcome::kFailed) << round;
    EXPECT_EQ(Call(books, u"item", {Str(u"b")}).outcome, Outcome::kOk) << round;
  }
}

TEST_F(StandinTest, MalformedFaultTermsAreReportedNotIgnored) {
  const char* bad[] = {"bogus",          "entries.Add@0",  "entries.Add@x",
                       "entries.Add@",   "books.Add=Foo",  "fields.add=",
                       "empty:nothing",  "empty:",         "fields.add,entry.Feilds",
                       "session.Login@-1", "empty:session.RootAccount@1",
                       "entries.Add@+",  "entries.Add@2++", "rewrite:",
                       "rewrite:fields.add", "rewrite:nothing=X", "rewrite:=X",
                       "rewrite:fields.add=a,rewrite:FIELDS.ADD=b",
                       "text:entries.Add", "text:nothing=x", "text:entries.Add=",
                       "text:entries.Add=a\\b", "text:entries.Add=ends in\\",
                       "delay:entries.Add", "delay:entries.Add=", "delay:entries.Add=0",
                       "delay:nothing=5", "delay:entries.Add=5ms", "exit:entries.Add",
                       "exit:entries.Add@0", "exit:nothing@1", "exit:entries.Add@1+",
                       // Ten digits are too many even where the value would fit.
                       "entries.Add@0000000001", "entries.Add@4294967296", "delay:entries.Add=+5",
                       "exit:entries.Add@-1", "delay:entries.Add= 5",
                       "busy:entries.Add@1", "busy:entries.Add=2", "busy:entries.Add@0=2",
                       "busy:entries.Add@1=0", "busy:nothing@1=2", "busy:entries.Add@1=",
                       "busy:entries.Add@1+=2", "busy:entries.Add@1=x",
                       "lost:entries.Add", "lost:entries.Add@0", "lost:nothing@1",
                       "hold:entries.Add=/tmp/x", "hold:entries.Add@2=", "hold:entries.Add@0=/x",
                       "hold:nothing@1=/x", "hold:entries.Add@2+=/x"};

  for (const char* faults : bad) {
    Reconfigure(faults);
    DispatchPtr session;
    CallError error;
    EXPECT_EQ(CreateSession(&session, &error), Outcome::kFailed) << faults;
    std::string description = utf::ToUtf8(error.description);
    EXPECT_THAT(description, HasSubstr("Bad fault term")) << faults;
    EXPECT_THAT(description, HasSubstr("ZENMOOR_STANDIN_FAULTS")) << faults;
    EXPECT_NE(ConfigurationError(), "") << faults;
  }
  // A term of no known kind is answered with every kind there is.
  Reconfigure("bogus");
  for (const char* kind : {"create", "M@N+", "fields.add=NAME", "empty:M", "rewrite:M=VALUE",
                           "text:M=TEXT", "delay:M=MS", "exit:M@N", "busy:M@N=K",
                           "hold:M@N=PATH"}) {
    EXPECT_THAT(ConfigurationError(), HasSubstr(kind));
  }
}

// Reads the store back after each of the three storing calls, with the server still running and
// nothing closed or flushed in between. A record held back in a buffer would be missing from the
// dump that follows its call.
TEST_F(StandinTest, EveryMutationIsOnDiskWhenTheCallReturns) {
  DispatchPtr book = AddBook();
  EXPECT_EQ(DumpFromDisk(), R"({"books":[{"name":"from Organizer","entries":[]}]})");
  DispatchPtr entry = AddEntry(book, u"Doe, Jane", u"2nd");
  EXPECT_EQ(DumpFromDisk(),
            R"({"books":[{"name":"from Organizer","entries":[{"display_name":"Doe, Jane","email":"2nd","fields":[]}]}]})");
  ASSERT_EQ(AddField(entry, u"Title", u"Dr").outcome, Outcome::kOk);
  EXPECT_EQ(DumpFromDisk(),
            R"({"books":[{"name":"from Organizer","entries":[{"display_name":"Doe, Jane","email":"2nd","fields":[["Title",1,"Dr"]]}]}]})");
}

// With the setting, each call that stores something waits for the disk
// before it returns, and only those: reads and refusals cost no sync. It
// changes nothing in what is stored or answered.
TEST_F(StandinTest, SyncSettingPutsEachStoredCallOnTheDiskAndChangesNothingElse) {
  // Indexed by the sync setting: 0 holds the run without it, 1 the run with it.
  std::string dumps[2];
  std::vector<std::string> journals[2];
  for (bool sync : {false, true}) {
    SCOPED_TRACE(sync ? "sync" : "no sync");
    // Both runs must start from an empty store, or the second would find the book already there
    // and its dump and journal could not equal the first.
    std::filesystem::remove_all(home_);
    Configure(Options{home_, false, "fields.add=Fax", sync});
    DispatchPtr books = Books();
    const uint64_t per_store = sync ? 1 : 0;
    // Taken after Books() has logged in, so whatever the login may sync is not charged to the
    // first Add.
    uint64_t before = files::SyncCount();
    // Returns the syncs made since it was last called and moves the base forward, so each check
    // covers just the calls since the check before it. With the setting on, the sequence is 1, 0,
    // 0, 1, 1, 0.
    auto syncs = [&] {
      uint64_t now = files::SyncCount();
      uint64_t made = now - before;
      before = now;
      return made;
    };
    DispatchPtr book = Call(books, u"Add", {Str(u"from Organizer")}).object;
    EXPECT_EQ(syncs(), per_store) << "books.Add";
    EXPECT_EQ(Call(books, u"item", {Str(u"absent")}).outcome, Outcome::kFailed);
    EXPECT_EQ(syncs(), 0u) << "a refused item";
    DispatchPtr entries = Read(book, u"AddressBookEntries").object;
    EXPECT_EQ(syncs(), 0u) << "a read";
    DispatchPtr entry = Call(entries, u"Add", {Ref(u"A"), Ref(u"a")}).object;
    EXPECT_EQ(syncs(), per_store) << "entries.Add";
    DispatchPtr fields = Read(entry, u"Fields").object;
    EXPECT_EQ(Call(fields, u"add", {Str(u"Title"), Int(1), Ref(u"Dr")}).outcome, Outcome::kOk);
    EXPECT_EQ(syncs(), per_store) << "fields.add";
    EXPECT_EQ(Call(fields, u"add", {Str(u"Fax"), Int(1), Ref(u"1")}).outcome, Outcome::kFailed);
    EXPECT_EQ(syncs(), 0u) << "a refused field";
    dumps[sync] = DumpFromDisk();
    journals[sync] = JournalFromDisk();
  }
  EXPECT_EQ(dumps[1], dumps[0]);
  EXPECT_EQ(journals[1], journals[0]);
  EXPECT_EQ(dumps[1],
            R"({"books":[{"name":"from Organizer","entries":[{"display_name":"A","email":"a","fields":[["Title",1,"Dr"]]}]}]})");
}

TEST_F(StandinTest, NothingStoredIsLostWhenTheClientProcessDies) {
  ASSERT_TRUE(AddBook());
  FlushJournal();
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A fresh server in the child, as in a new client process; it dies
    // without running any destructor or flushing anything.
    Reconfigure();
    DispatchPtr book = Call(Books(), u"item", {Str(u"from Organizer")}).object;
    DispatchPtr entry = AddEntry(book, u"A");
    AddField(entry, u"Title", u"Dr");
    AddField(entry, u"Zip", u"1");
    Read(entry, u"Fields");  // a read after the last mutation: may be lost
    kill(getpid(), SIGKILL);
  }
  int status = 0;
  ASSERT_TRUE(test::WaitForChild(child, &status)) << "the child process hung";
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(DumpFromDisk(),
            R"({"books":[{"name":"from Organizer","entries":[{"display_name":"A","email":"","fields":[["Title",1,"Dr"],["Zip",1,"1"]]}]}]})");
  std::vector<std::string> journal = JournalFromDisk();
  ASSERT_FALSE(journal.empty());
  EXPECT_EQ(journal.back(), R"(fields.add call("Zip", 1, ref "1") -> ok)");
}

// A write the disk refuses must leave neither the data nor an "ok" for it
// behind to go out with the next write.
TEST_F(StandinTest, AMutationWhoseWriteFailsLeavesNoTrace) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // In a child, as the file size limit binds every write of the process.
    DispatchPtr books = Books();
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    rlimit full = limit;
    full.rlim_cur = static_cast<rlim_t>(std::filesystem::file_size(LogPath(home_)));
    setrlimit(RLIMIT_FSIZE, &full);
    Reply refused = Call(books, u"Add", {Str(u"x")});
    setrlimit(RLIMIT_FSIZE, &limit);
    bool ok = refused.outcome == Outcome::kFailed &&
              refused.description().find("Cannot write to the store") != std::string::npos &&
              Call(books, u"Add", {Str(u"x")}).outcome == Outcome::kOk;
    FlushJournal();
    std::_Exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_TRUE(test::WaitForChild(child, &status)) << "the child process hung";
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(DumpFromDisk(), R"({"books":[{"name":"x","entries":[]}]})");
  std::vector<std::string> journal = JournalFromDisk();
  ASSERT_EQ(journal.size(), 5u);
  EXPECT_THAT(journal[3], HasSubstr(R"(books.Add call("x") -> failed "Cannot write to the store)"));
  EXPECT_EQ(journal[4], R"(books.Add call("x") -> ok)");
}

// A session decides from the store as it stands, not as it was at Login.
TEST_F(StandinTest, BooksOtherProcessesAddCountAtOnce) {
  DispatchPtr books = Books();
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Reconfigure();
    bool ok = Call(Books(), u"Add", {Str(u"other")}).outcome == Outcome::kOk;
    std::_Exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_TRUE(test::WaitForChild(child, &status)) << "the child process hung";
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Seen by the session that logged in before, which may not add it again.
  Reply again = Call(books, u"Add", {Str(u"other")});
  EXPECT_EQ(again.outcome, Outcome::kFailed);
  EXPECT_EQ(again.description(), "An address book named \"other\" already exists");
  DispatchPtr other = Call(books, u"item", {Str(u"other")}).object;
  ASSERT_TRUE(other);
  // Entries added here go to the other process's book.
  ASSERT_TRUE(AddEntry(other, u"here"));
  EXPECT_EQ(DumpFromDisk(),
            R"({"books":[{"name":"other","entries":[{"display_name":"here","email":"","fields":[]}]}]})");
}

TEST_F(StandinTest, JournalRecordsEveryCallAsSent) {
  DispatchPtr session = NewSession();
  Read(session, u"RootAccount");
  Call(session, u"LOGIN");
  DispatchPtr books = Read(Read(session, u"RootAccount").object, u"AddressBooks").object;
  DispatchPtr book = Call(books, u"Add", {Str(u"from Organizer")}).object;
  Call(books, u"Remove", {Str(u"x")});
  DispatchPtr entries = Read(book, u"AddressBookEntries").object;
  DispatchPtr entry = Call(entries, u"Add", {Ref(u"Doe, \"J\"\t\u00e9"), Ref(u"")}).object;
  DispatchPtr fields = Read(entry, u"Fields").object;
  Call(fields, u"add", {Str(u"Title"), Int(1), Ref(u"Dr")});
  Call(fields, u"add", {Str(u"Notes"), Int(7), Ref(u"a\nb")});
  Call(fields, u"add", {Str(u"Lone"), Int(1), Ref(u"\xdc00!")});
  // What a call stores is kept with the call as it was spelt and passed.
  Call(fields, u"ADD", {Ref(u"Zip"), Int(1), Str(u"1")});
  Call(entries, u"aDD", {Str(u"Plain"), Str(u"p@x")});
  Call(books, u"ADD", {Ref(u"Second")});
  EXPECT_EQ(JournalFromDisk(), (std::vector<std::string>{
      R"(session.RootAccount read() -> failed "Not logged in: call Login first")",
      R"(session.LOGIN call() -> ok)",
      R"(session.RootAccount read() -> ok)",
      R"(account.AddressBooks read() -> ok)",
      R"(books.Add call("from Organizer") -> ok)",
      R"(books.Remove call("x") -> unknown name)",
      R"(book.AddressBookEntries read() -> ok)",
      R"(entries.Add call(ref "Doe, \"J\"\té", ref "") -> ok)",
      R"(entry.Fields read() -> ok)",
      R"(fields.add call("Title", 1, ref "Dr") -> ok)",
      R"(fields.add call("Notes", 7, ref "a\nb") -> failed "Field type 7 is not supported; only 1 (string) is")",
      // A lone surrogate has no UTF-8: the journal shows U+FFFD for it.
      R"(fields.add call("Lone", 1, ref "�!") -> ok)",
      R"(fields.ADD call(ref "Zip", 1, "1") -> ok)",
      R"(entries.aDD call("Plain", "p@x") -> ok)",
      R"(books.ADD call(ref "Second") -> ok)",
  }));
}

TEST_F(StandinTest, InMemoryStoreKeepsDataButWritesNothing) {
  Reconfigure("", /*in_memory=*/true);
  DispatchPtr book = AddBook();
  DispatchPtr first = AddEntry(book, u"A");
  DispatchPtr second = AddEntry(book, u"B", u"b");
  // Fields of two open entries, interleaved, still land on their own entry.
  AddField(first, u"Title", u"Dr");
  AddField(second, u"Title", u"Mr");
  AddField(first, u"Zip", u"1");
  // Books() logs in a new session, and the name is already taken there, so the data in memory
  // belongs to the configured store and not to one session.
  EXPECT_EQ(Call(Books(), u"Add", {Str(u"from Organizer")}).outcome, Outcome::kFailed);
  EXPECT_EQ(DumpConfiguredStore(),
            R"({"books":[{"name":"from Organizer","entries":[)"
            R"({"display_name":"A","email":"","fields":[["Title",1,"Dr"],["Zip",1,"1"]]},)"
            R"({"display_name":"B","email":"b","fields":[["Title",1,"Mr"]]}]}]})");
  // Flushed before the check, so that a journal bound for the disk would have created the folder
  // by now.
  FlushJournal();
  EXPECT_FALSE(std::filesystem::exists(home_));
}

// The store for measuring a client alone: it answers as the others do and
// counts what arrived, but what a value held is gone with the call.
TEST_F(StandinTest, CountingStoreKeepsCountsAndNamesButNoValues) {
  Options options{home_, false, "fields.add=Fax"};
  options.counts_only = true;
  Configure(options);
  DispatchPtr book = AddBook();
  DispatchPtr entry = AddEntry(book, u"Doe, Jane", u"jane@example.com");
  // A long value makes the point of this store: the field is counted and its name kept, but the
  // dump shows "" where 100000 characters went in.
  EXPECT_EQ(AddField(entry, u"Title", std::u16string(100000, u'x')).outcome, Outcome::kOk);
  EXPECT_EQ(AddField(entry, u"Fax", u"1").outcome, Outcome::kFailed);
  EXPECT_EQ(Call(Books(), u"item", {Str(u"from Organizer")}).outcome, Outcome::kOk);
  EXPECT_EQ(DumpConfiguredStore(),
            R"({"books":[{"name":"from Organizer","entries":[)"
            R"({"display_name":"","email":"","fields":[["Title",1,""]]}]}]})");
  StoreCounts counts = ConfiguredStoreCounts();
  EXPECT_EQ(counts.entries, 1u);
  // Two fields were sent, but the injected fault refused Fax, and a refused call is not counted.
  EXPECT_EQ(counts.fields, 1u);
  FlushJournal();
  EXPECT_FALSE(std::filesystem::exists(home_));
}

// Each backend names books and entries its own way (file offsets on disk,
// table indexes in memory); a client must not be able to tell which one it
// talks to.
TEST_F(StandinTest, BothStoresAnswerAndKeepTheSameCalls) {
  for (bool in_memory : {false, true}) {
    SCOPED_TRACE(in_memory ? "in memory" : "on disk");
    // Each store starts empty, so the same calls can be held against the same expected dump.
    std::filesystem::remove_all(home_);
    Reconfigure("fields.add=Fax", in_memory);
    DispatchPtr books = Books();
    DispatchPtr first = Call(books, u"Add", {Str(u"B\u00fccher")}).object;
    ASSERT_TRUE(Call(books, u"Add", {Str(u"second")}).object);
    EXPECT_EQ(Call(books, u"Add", {Str(u"B\u00fccher")}).outcome, Outcome::kFailed);
    EXPECT_EQ(Call(books, u"item", {Str(u"b\u00fccher")}).outcome, Outcome::kFailed);
    // Found again by name, the second book gets what is added through it.
    DispatchPtr second = Call(books, u"item", {Str(u"second")}).object;
    ASSERT_TRUE(AddEntry(second, u"X"));
    DispatchPtr a = AddEntry(first, u"A");
    // The first book is reached here through a lookup, while entry A was added through the object
    // that Add returned. Both must land in the same book, in the order they were added.
    DispatchPtr b = AddEntry(Call(books, u"item", {Str(u"B\u00fccher")}).object, u"B", u"b");
    struct Case {
      DispatchPtr entry;
      std::u16string name, value;
      Outcome outcome;
    };
    // Titles go to both entries in turn, so a field filed under the wrong entry would show. The
    // tab and newline around "1" matter on disk, where the log itself separates its parts with
    // those characters.
    const Case fields[] = {
        {a, u"Title", u"Dr", Outcome::kOk},
        {b, u"Title", u"Mr", Outcome::kOk},
        {a, u"Fax", u"1", Outcome::kFailed},
        {a, u"Zip", u"\t1\n", Outcome::kOk},
    };
    for (const Case& c : fields) {
      EXPECT_EQ(AddField(c.entry, c.name, c.value).outcome, c.outcome) << utf::ToUtf8(c.name);
    }
    EXPECT_EQ(DumpConfiguredStore(),
              R"({"books":[{"name":"Bücher","entries":[)"
              R"({"display_name":"A","email":"","fields":[["Title",1,"Dr"],["Zip",1,"\t1\n"]]},)"
              R"({"display_name":"B","email":"b","fields":[["Title",1,"Mr"]]}]},)"
              R"({"name":"second","entries":[{"display_name":"X","email":"","fields":[]}]}]})");
    StoreCounts counts = ConfiguredStoreCounts();
    // Counting a log would mean reading it all, so only memory counts.
    EXPECT_EQ(counts.books, in_memory ? 2u : 0u);
    EXPECT_EQ(counts.entries, in_memory ? 3u : 0u);
    // Four fields were sent and Fax was refused, which leaves 3.
    EXPECT_EQ(counts.fields, in_memory ? 3u : 0u);
  }
}

// Emptying the store under a run would leave it writing into nothing while
// it reports "posted": while any session, book or entry of a logged-in
// session lives, the reset is refused and the run goes on.
TEST_F(StandinTest, ResetIsRefusedWhileASessionHoldsTheStore) {
  DispatchPtr book = AddBook();
  DispatchPtr entry = AddEntry(book, u"A");
  std::string error;
  EXPECT_FALSE(ResetStore(home_, &error));
  EXPECT_THAT(error, HasSubstr("is in use by a session that may still write to it"));
  book = nullptr;
  EXPECT_FALSE(ResetStore(home_, &error)) << "the entry still holds it";
  EXPECT_EQ(AddField(entry, u"Title", u"Dr").outcome, Outcome::kOk);
  EXPECT_EQ(DumpFromDisk(),
            R"({"books":[{"name":"from Organizer","entries":[{"display_name":"A","email":"","fields":[["Title",1,"Dr"]]}]}]})");
  entry = nullptr;
  ASSERT_TRUE(ResetStore(home_, &error)) << error;
  // The next login finds the store emptied, though this process knew it full.
  DispatchPtr books = Books();
  EXPECT_EQ(Call(books, u"item", {Str(u"from Organizer")}).outcome, Outcome::kFailed);
  EXPECT_TRUE(Call(books, u"Add", {Str(u"from Organizer")}).object);
  EXPECT_EQ(DumpFromDisk(), R"({"books":[{"name":"from Organizer","entries":[]}]})");
}

}  // namespace
}  // namespace quenlow::standin::testing
