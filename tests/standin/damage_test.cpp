// What the store does with a log it did not write as it is: every damaged
// record stops the load, in the tool and at Login, saying where and what;
// only a last record its writer never finished is left out, and cut off
// before anything is appended after it. Paths that are no file are refused.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "common/ascii.h"
#include "platform/file_status.h"
#include "standin/log_format.h"
#include "standin_test_support.h"

namespace quenlow::standin::testing {
namespace {

using ::testing::HasSubstr;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A record with a right sum, whatever its content: what a writer of
// another build, or a hand, could leave.
std::string Forge(const std::string& after_sum) {
  std::string hex;
  ascii::AppendHex(hex, logfmt::Checksum(after_sum), 8);
  return "{\"s\":\"" + hex + "\"," + after_sum + "\n";
}

struct ToolResult {
  int status = -1;
  std::string out;  // stdout and stderr
};

ToolResult Tool(const std::string& home, const std::string& command) {
  ToolResult r;
  // The deadline only catches a hang on a path that blocks.
  const std::string line = "timeout 20 " STANDIN_TOOL_PATH " --home '" + home + "' " + command +
                           " 2>&1";
  FILE* pipe = popen(line.c_str(), "r");
  if (!pipe) return r;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) r.out.append(buffer, n);
  const int status = pclose(pipe);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

class DamageTest : public StandinTest {
 protected:
  // One record of each kind: a book, an entry, a field and calls.
  void SetUp() override {
    StandinTest::SetUp();
    DispatchPtr entry = AddEntry(AddBook(u"Bücher"), u"Doe, Jane", u"jane@example.com");
    ASSERT_EQ(AddField(entry, u"Title", u"Dr").outcome, Outcome::kOk);
    entry = nullptr;
    FlushJournal();
    log_ = LogPath(home_);
    good_ = ReadAll(log_);
    dump_ = DumpFromDisk();
    dump_ = DumpFromDisk();
  }

  // Line number (from 1) and byte offset of the first line holding `part`.
  void Locate(const std::string& bytes, const std::string& part, size_t* line, size_t* at) {
    const size_t hit = bytes.find(part);
    ASSERT_NE(hit, std::string::npos) << part;
    *at = bytes.rfind('\n', hit);
    *at = *at == std::string::npos ? 0 : *at + 1;
    *line = 1 + static_cast<size_t>(std::count(bytes.begin(), bytes.begin() + *at, '\n'));
  }

  std::string log_, good_, dump_;
};

TEST_F(DamageTest, ADamagedRecordOfAnyKindFailsTheLoadSayingWhereAndWhat) {
  struct Row {
    const char* label;
    std::string find;     // in the record to damage
    std::string replace;  // what it becomes
    const char* why;
  };
  const Row rows[] = {
      // One byte changed in each kind of record, inside a name or value.
      {"book", "\"a\":[\"B\xC3\xBC", "\"a\":[\"C\xC3\xBC", "its checksum does not match"},
      {"entry", "Doe, Jane", "Doe, Jade", "its checksum does not match"},
      {"field", "{\"r\":\"Dr\"}", "{\"r\":\"Dx\"}", "its checksum does not match"},
      {"call", "\"m\":\"Login\"", "\"m\":\"Logon\"", "its checksum does not match"},
      {"type", "\"Title\",1,", "\"Title\",7,", "its checksum does not match"},
      {"key", "\"p\":", "\"q\":", "its checksum does not match"},
      {"kind", "\"k\":\"f\"", "\"k\":\"e\"", "its checksum does not match"},
      {"sum digit", "{\"s\":\"", "{\"s\":\"g", "it does not begin with its checksum"},
      {"sum quote", "\",\"k\":\"b\"", "\".\"k\":\"b\"", "it does not begin with its checksum"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    std::string bytes = good_;
    size_t line = 0, at = 0;
    Locate(bytes, row.find, &line, &at);
    const size_t hit = bytes.find(row.find);
    std::string changed = bytes.replace(hit, row.find.size(), row.replace);
    if (std::string(row.label) == "sum digit") changed.erase(hit + row.find.size() + 1, 1);
    WriteAll(log_, changed);

    Store store;
    std::string error;
    EXPECT_FALSE(LoadStore(home_, &store, nullptr, &error));
    const std::string where = "The store \"" + log_ + "\" is damaged: the record at byte " +
                              std::to_string(at) + " (line " + std::to_string(line) + "): ";
    EXPECT_THAT(error, HasSubstr(where + row.why));
    StoreCounts counts;
    EXPECT_FALSE(CountStore(home_, &counts, &error));
    ToolResult count = Tool(home_, "count");
    EXPECT_EQ(count.status, 1);
    EXPECT_THAT(count.out, HasSubstr(where + row.why));
    // Login says the same, and no book is made over the damage.
    Reconfigure();
    {
      DispatchPtr session = NewSession();
      Reply login = Call(session, u"Login");
      EXPECT_EQ(login.outcome, Outcome::kFailed);
      EXPECT_THAT(login.description(), HasSubstr(where + row.why));
      EXPECT_EQ(Read(session, u"RootAccount").outcome, Outcome::kFailed);
    }
    EXPECT_EQ(ReadAll(log_), changed) << "the damaged store is left as it was found";
  }
}

// Records with a right sum but content no writer of this store makes.
TEST_F(DamageTest, ForgedRecordsWithRightSumsStillFailTheLoad) {
  const struct {
    std::string record;
    const char* why;
  } rows[] = {
      {Forge("\"k\":\"b\",\"m\":\"Add\",\"a\":[\"x\"]"), "it is not JSON"},
      {Forge("\"k\":\"q\",\"m\":\"x\"}"), "its kind \"q\" is none the store knows"},
      {Forge("\"k\":\"b\",\"m\":\"Add\",\"a\":[\"x\"],\"x\":1}"),
       "it has other members than a record of its kind"},
      {Forge("\"k\":\"b\",\"m\":\"Add\",\"a\":[\"x\"],\"m\":\"Add\"}"),
       "it has other members than a record of its kind"},
      {Forge("\"k\":\"b\",\"a\":[\"x\"]}"), "it lacks its \"m\""},
      {Forge("\"k\":\"b\",\"m\":7,\"a\":[\"x\"]}"), "its \"m\" is not a string"},
      {Forge("\"k\":\"b\",\"m\":\"Add\",\"a\":[\"x\"],\"o\":\"failed\"}"),
       "its outcome is none a call that stored something has"},
      {Forge("\"k\":\"e\",\"p\":1,\"m\":\"Add\",\"a\":[{\"r\":\"a\"},{\"r\":\"\"}]}"),
       "it names a book (at byte 1) that is not in the store"},
      {Forge("\"k\":\"e\",\"p\":\"0\",\"m\":\"Add\",\"a\":[{\"r\":\"a\"},{\"r\":\"\"}]}"),
       "its \"p\" is not a record's position"},
      {Forge("\"k\":\"f\",\"p\":0,\"m\":\"add\",\"a\":[\"a\",1,{\"r\":\"\"}]}"),
       "it names an entry (at byte 0) that is not in the store"},
      {Forge("\"k\":\"f\",\"p\":0,\"m\":\"add\",\"a\":[\"a\",4294967297,{\"r\":\"\"}]}"),
       "its \"a\" is not a list of strings, 32-bit integers and {\"r\": string}"},
      {Forge("\"k\":\"f\",\"p\":0,\"m\":\"add\",\"a\":[\"a\",\"1\",{\"r\":\"\"}]}"),
       "its arguments are not what the call that stores it takes"},
      {Forge("\"k\":\"b\",\"m\":\"Add\",\"a\":[]}"),
       "its arguments are not what the call that stores it takes"},
      {Forge("\"k\":\"c\",\"c\":\"s\",\"m\":\"m\",\"a\":[[1]]}"),
       "its \"a\" is not a list of strings, 32-bit integers and {\"r\": string}"},
      {Forge("\"k\":\"c\",\"c\":\"s\",\"m\":\"m\",\"g\":true}"), "its \"g\" is not 1"},
      {Forge("\"k\":\"c\",\"c\":\"s\",\"m\":\"m\",\"o\":\"fine\"}"), "its outcome is none a call has"},
      {Forge("\"k\":\"c\",\"c\":\"s\",\"m\":\"m\",\"o\":\"failed\"}"),
       "does not go with its description"},
      {Forge("\"k\":\"c\",\"c\":\"s\",\"m\":\"m\",\"d\":\"why\"}"),
       "does not go with its description"},
      {"\n", "does not begin with its checksum"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.record);
    WriteAll(log_, good_ + row.record + good_.substr(0, good_.find('\n') + 1));
    std::string error;
    Store store;
    EXPECT_FALSE(LoadStore(home_, &store, nullptr, &error));
    EXPECT_THAT(error, HasSubstr("the record at byte " + std::to_string(good_.size())));
    EXPECT_THAT(error, HasSubstr(row.why));
  }
}

// A writer that died mid-append leaves the start of a record and no line
// feed: that alone is left out (with a note), and the next writer cuts it
// off before it appends, so the log never holds damage in its middle.
TEST_F(DamageTest, ATornLastRecordIsLeftOutThenCutOff) {
  const std::string full = Forge("\"k\":\"b\",\"m\":\"Add\",\"a\":[\"late\"]}");
  const std::string torn[] = {"{", "{\"s\":\"12", full.substr(0, full.size() - 1),
                              std::string(100000, 'x')};
  size_t entries = 1;
  for (const std::string& tail : torn) {
    SCOPED_TRACE(tail.substr(0, 40));
    WriteAll(log_, good_ + tail);
    EXPECT_EQ(DumpFromDisk(), dump_);
    ToolResult dump = Tool(home_, "dump");
    EXPECT_EQ(dump.status, 0);
    EXPECT_THAT(dump.out, HasSubstr("ends in a record its writer has not finished, at byte " +
                                    std::to_string(good_.size())));
    // A new process's session writes after what was whole.
    Reconfigure();
    DispatchPtr book = Call(Books(), u"item", {Str(u"Bücher")}).object;
    ASSERT_TRUE(AddEntry(book, u"next"));
    book = nullptr;
    FlushJournal();
    EXPECT_EQ(ReadAll(log_).substr(0, good_.size()), good_);
    // Whole again: no note, nothing damaged where the torn record was.
    ToolResult after = Tool(home_, "count");
    EXPECT_EQ(after.out, "books=1 entries=" + std::to_string(++entries) + " fields=1\n");
    good_ = ReadAll(log_);
    dump_ = DumpFromDisk();
  }
}

// A store an earlier build wrote, in records this one no longer reads, is
// refused as such, by name, rather than read as damage or as nothing.
TEST_F(DamageTest, AStoreOfTheEarlierFormatIsRefusedByName) {
  const std::string earlier =
      "{\"sum\":\"dd6ac457\",\"kind\":\"book\",\"name\":\"from Organizer\"}\n";
  WriteAll(log_, earlier);
  const std::string said = "The store \"" + log_ + "\" was written by an earlier version";
  std::string error;
  Store store;
  EXPECT_FALSE(LoadStore(home_, &store, nullptr, &error));
  EXPECT_THAT(error, HasSubstr(said));
  ToolResult count = Tool(home_, "count");
  EXPECT_EQ(count.status, 1);
  EXPECT_THAT(count.out, HasSubstr(said));
  Reconfigure();
  Reply login = Call(NewSession(), u"Login");
  EXPECT_EQ(login.outcome, Outcome::kFailed);
  EXPECT_THAT(login.description(), HasSubstr(said));
  EXPECT_EQ(ReadAll(log_), earlier) << "nothing is written over it, nor after it";
}

// A store path that is a pipe would hold every reader up for good; a
// device or a folder is no store either. All are refused at once, by the
// tool's commands and at Login.
TEST_F(DamageTest, AStoreThatIsNoRegularFileIsRefusedAtOnce) {
  const std::string not_a_file = StatusText(kStatusNotAFile);
  const std::string link = StatusText(kStatusLink);
  // A writer reaches the name itself, so a link is refused as one; the
  // tool only reads, through it.
  const struct {
    const char* label;
    std::function<int(const std::string&)> make;
    std::string read_said, write_said;
  } rows[] = {
      {"pipe", [](const std::string& p) { return mkfifo(p.c_str(), 0600); }, not_a_file,
       not_a_file},
      {"folder", [](const std::string& p) { return mkdir(p.c_str(), 0700); }, not_a_file,
       not_a_file},
      {"device", [](const std::string& p) { return symlink("/dev/zero", p.c_str()); },
       not_a_file, link},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    std::filesystem::remove_all(log_);
    ASSERT_EQ(row.make(log_), 0);
    for (const char* command : {"count", "dump", "journal", "reset"}) {
      ToolResult r = Tool(home_, command);
      EXPECT_EQ(r.status, 1) << command;
      EXPECT_THAT(r.out, HasSubstr("\"" + log_ + "\": " + row.read_said)) << command;
    }
    Reconfigure();
    Reply login = Call(NewSession(), u"Login");
    EXPECT_EQ(login.outcome, Outcome::kFailed);
    EXPECT_THAT(login.description(), HasSubstr("\"" + log_ + "\" for writing: " + row.write_said));
  }
  // A link to a store elsewhere: read through by the tool, refused to a
  // session, which would write where the name does not say.
  std::filesystem::remove_all(log_);
  const std::string elsewhere = home_ + "/elsewhere.log";
  WriteAll(elsewhere, good_);
  ASSERT_EQ(symlink(elsewhere.c_str(), log_.c_str()), 0);
  EXPECT_EQ(Tool(home_, "count").out, "books=1 entries=1 fields=1\n");
  Reconfigure();
  Reply login = Call(NewSession(), u"Login");
  EXPECT_EQ(login.outcome, Outcome::kFailed);
  EXPECT_THAT(login.description(), HasSubstr("\"" + log_ + "\" for writing: " + link));
  FlushJournal();
  EXPECT_EQ(ReadAll(elsewhere), good_);
  std::filesystem::remove_all(log_);
}

}  // namespace
}  // namespace quenlow::standin::testing
