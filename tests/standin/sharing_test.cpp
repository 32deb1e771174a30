// Several processes into one store at once, as runs of quenlow-cli, the
// window and the tool meet it: one book of a name however they race, every
// entry of every run with its own fields, and no reset under a run.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>

#include "standin_test_support.h"
#include "tests/common/child_process.h"

namespace quenlow::standin::testing {
namespace {

using ::testing::HasSubstr;

class SharingTest : public StandinTest {
 protected:
  // What a run does, in a process of its own: the book added, or found
  // when another was first, then `entries` entries of two fields each.
  static bool Run(StandinTest* test, int process, int entries, int gate) {
    char go;
    if (read(gate, &go, 1) != 0) return false;  // until the gate closes
    DispatchPtr session = nullptr;
    DispatchPtr books = static_cast<SharingTest*>(test)->Books();
    if (!books) return false;
    Reply added = Call(books, u"Add", {Str(u"from Organizer")});
    DispatchPtr book = added.object ? added.object
                                    : Call(books, u"item", {Str(u"from Organizer")}).object;
    if (!book) return false;
    DispatchPtr list = Read(book, u"AddressBookEntries").object;
    for (int i = 0; i < entries; ++i) {
      const std::u16string name = utf::ToUtf16("p" + std::to_string(process) + "-" +
                                               std::to_string(i));
      DispatchPtr entry = Call(list, u"Add", {Ref(name), Ref(u"")}).object;
      if (!entry) return false;
      DispatchPtr fields = Read(entry, u"Fields").object;
      if (Call(fields, u"add", {Str(u"Title"), Int(1), Ref(name)}).outcome != Outcome::kOk ||
          Call(fields, u"add", {Str(u"Zip"), Int(1), Ref(utf::ToUtf16(std::to_string(i)))})
                  .outcome != Outcome::kOk) {
        return false;
      }
    }
    return true;
  }
};

TEST_F(SharingTest, RunsAtOnceMakeOneBookAndKeepEveryEntry) {
  const struct {
    int processes, rounds, entries;
  } rows[] = {{2, 20, 30}, {4, 6, 60}};
  for (const auto& row : rows) {
    for (int round = 0; round < row.rounds; ++round) {
      SCOPED_TRACE(std::to_string(row.processes) + " processes, round " + std::to_string(round));
      std::filesystem::remove_all(home_);
      int gate[2];
      ASSERT_EQ(pipe(gate), 0);
      std::vector<pid_t> children;
      for (int p = 0; p < row.processes; ++p) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
          close(gate[1]);
          Reconfigure();
          const bool ok = Run(this, p, row.entries, gate[0]);
          FlushJournal();
          std::_Exit(ok ? 0 : 1);
        }
        children.push_back(child);
      }
      close(gate[0]);
      close(gate[1]);  // all start together
      for (pid_t child : children) {
        int status = 0;
        ASSERT_TRUE(test::WaitForChild(child, &status)) << "a run hung";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a run failed";
      }
      Store store;
      std::string error;
      ASSERT_TRUE(LoadStore(home_, &store, nullptr, &error)) << error;
      ASSERT_EQ(store.books().size(), 1u);
      EXPECT_EQ(store.Text(store.books()[0].name), "from Organizer");
      std::map<std::string, std::string> seen;  // display name -> its fields
      for (uint32_t e = store.books()[0].first_entry; e != Store::kNone;
           e = store.entries()[e].next) {
        std::string fields;
        for (uint32_t f = store.entries()[e].first_field; f != Store::kNone;
             f = store.fields()[f].next) {
          fields += std::string(store.FieldName(store.fields()[f])) + "=" +
                    std::string(store.Text(store.fields()[f].value)) + ";";
        }
        seen[std::string(store.Text(store.entries()[e].display_name))] = fields;
      }
      ASSERT_EQ(seen.size(), static_cast<size_t>(row.processes * row.entries));
      for (int p = 0; p < row.processes; ++p) {
        for (int i = 0; i < row.entries; ++i) {
          const std::string name = "p" + std::to_string(p) + "-" + std::to_string(i);
          EXPECT_EQ(seen[name], "Title=" + name + ";Zip=" + std::to_string(i) + ";");
        }
      }
      if (HasFailure()) return;
    }
  }
}

// The tool's reset while another process's run holds the store is refused
// with a message; the run goes on and keeps everything; afterwards the
// reset goes through.
TEST_F(SharingTest, ResetDuringARunIsRefusedAndTheRunKeepsEverything) {
  int ready[2], go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    close(go[1]);
    Reconfigure();
    DispatchPtr book = AddBook();
    DispatchPtr list = Read(book, u"AddressBookEntries").object;
    bool ok = Call(list, u"Add", {Ref(u"before"), Ref(u"")}).object != nullptr;
    close(ready[1]);  // mid-run now
    char c;
    ok = ok && read(go[0], &c, 1) == 0;
    for (int i = 0; ok && i < 10; ++i) {
      ok = Call(list, u"Add", {Ref(u"after"), Ref(u"")}).object != nullptr;
    }
    std::_Exit(ok ? 0 : 1);
  }
  close(ready[1]);
  close(go[0]);
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 0);
  const std::string tool = std::string("timeout 20 ") + STANDIN_TOOL_PATH + " --home '" + home_ + "' ";
  FILE* reset = popen((tool + "reset 2>&1").c_str(), "r");
  ASSERT_TRUE(reset);
  char said[512] = {};
  const size_t n = fread(said, 1, sizeof said - 1, reset);
  const int reset_status = pclose(reset);
  EXPECT_TRUE(WIFEXITED(reset_status) && WEXITSTATUS(reset_status) == 1);
  EXPECT_THAT(std::string(said, n), HasSubstr("is in use by a session that may still write"));
  close(go[1]);
  int status = 0;
  ASSERT_TRUE(test::WaitForChild(child, &status)) << "the child process hung";
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  StoreCounts counts;
  std::string error;
  ASSERT_TRUE(CountStore(home_, &counts, &error)) << error;
  EXPECT_EQ(counts.books, 1u);
  EXPECT_EQ(counts.entries, 11u);
  EXPECT_EQ(std::system((tool + "reset").c_str()), 0);
  ASSERT_TRUE(CountStore(home_, &counts, &error)) << error;
  EXPECT_EQ(counts.entries, 0u);
}

}  // namespace
}  // namespace quenlow::standin::testing
