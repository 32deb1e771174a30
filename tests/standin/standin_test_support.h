// Drives the stand-in through the bare wire interface, so the tests pin
// down exactly what a client sends and gets back.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/utf.h"
#include "groupware/dispatch.h"
#include "standin/standin.h"
#include "standin/store.h"

namespace quenlow::standin::testing {

using gw::CallError;
using gw::CallKind;
using gw::DispatchPtr;
using gw::Outcome;
using gw::WireArg;

// A string sent by value. The last 0 fills the integer slot, which means something only for Int;
// Ref differs from Str just in its type, and the journal prints such an argument with "ref" before
// it.
inline WireArg Str(std::u16string text) { return {WireArg::Type::kString, std::move(text), 0}; }
inline WireArg Ref(std::u16string text) { return {WireArg::Type::kStringRef, std::move(text), 0}; }
inline WireArg Int(int32_t n) { return {WireArg::Type::kInt, {}, n}; }

// The outcome starts as kFailed, so a reply whose call was never made cannot pass for a success.
struct Reply {
  Outcome outcome = Outcome::kFailed;
  DispatchPtr object;
  CallError error;
  std::string description() const { return utf::ToUtf8(error.description); }
};

// Takes the arguments by value, so whatever the callee writes into a by-reference string ends with
// this copy and the caller's text stays as it was. An empty reference is recorded as a test
// failure and answered with an empty object, so a chain of calls fails step by step instead of
// crashing.
inline Reply Invoke(const DispatchPtr& object, std::u16string_view member, CallKind kind,
                    std::vector<WireArg> args = {}) {
  Reply reply;
  if (!object) {
    ADD_FAILURE() << "calling " << utf::ToUtf8(member) << " on an empty reference";
    return reply;
  }
  reply.outcome = object->Invoke(member, kind, args, &reply.object, &reply.error);
  return reply;
}
inline Reply Read(const DispatchPtr& object, std::u16string_view member) {
  return Invoke(object, member, CallKind::kRead);
}
inline Reply Call(const DispatchPtr& object, std::u16string_view member,
                  std::vector<WireArg> args = {}) {
  return Invoke(object, member, CallKind::kCall, std::move(args));
}

// A fresh store folder per test, removed afterwards; never the user's own.
class StandinTest : public ::testing::Test {
 protected:
  // mkdtemp fills in the X's inside pattern itself, so root_ can be taken only after the call. The
  // store sits one level below root_, which leaves room for a test's other files beside it.
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "standin-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    home_ = root_ + "/store";
    Reconfigure();
  }
  // Points the configuration away from home_ before the folder is deleted. The new path is under
  // root_ too, so anything made there goes with it.
  void TearDown() override {
    Configure(Options{root_ + "/after", false, ""});
    std::filesystem::remove_all(root_);
  }

  // Replaces the options as a whole: an argument left out goes back to its default, so a bare
  // Reconfigure() means on disk and without faults.
  void Reconfigure(std::string faults = "", bool in_memory = false) {
    Configure(Options{home_, in_memory, std::move(faults)});
  }

  DispatchPtr NewSession() {
    DispatchPtr session;
    CallError error;
    EXPECT_EQ(CreateSession(&session, &error), Outcome::kOk) << utf::ToUtf8(error.description);
    return session;
  }

  // Login, RootAccount, AddressBooks: the book collection.
  DispatchPtr Books() {
    // The session and account references end with this function; the caller goes on with the
    // collection alone.
    DispatchPtr session = NewSession();
    if (!session) return nullptr;
    Reply login = Call(session, u"Login");
    EXPECT_EQ(login.outcome, Outcome::kOk) << login.description();
    Reply account = Read(session, u"RootAccount");
    if (!account.object) return nullptr;
    return Read(account.object, u"AddressBooks").object;
  }

  // Goes through Books(), so each call logs in with a session of its own.
  DispatchPtr AddBook(std::u16string name = u"from Organizer") {
    DispatchPtr books = Books();
    if (!books) return nullptr;
    Reply book = Call(books, u"Add", {Str(name)});
    EXPECT_EQ(book.outcome, Outcome::kOk) << book.description();
    return book.object;
  }

  DispatchPtr AddEntry(const DispatchPtr& book, std::u16string display,
                       std::u16string second = u"") {
    Reply entries = Read(book, u"AddressBookEntries");
    if (!entries.object) return nullptr;
    Reply entry = Call(entries.object, u"Add", {Ref(std::move(display)), Ref(std::move(second))});
    EXPECT_EQ(entry.outcome, Outcome::kOk) << entry.description();
    return entry.object;
  }

  // Leaves the check to the caller: if Fields cannot be read, that failed reply is returned in
  // place of the one from add.
  Reply AddField(const DispatchPtr& entry, std::u16string name, std::u16string value) {
    Reply fields = Read(entry, u"Fields");
    if (!fields.object) return fields;
    return Call(fields.object, u"add", {Str(std::move(name)), Int(1), Ref(std::move(value))});
  }

  // The store as a new process would find it on disk.
  std::string DumpFromDisk() {
    Store store;
    std::string error;
    EXPECT_TRUE(LoadStore(home_, &store, nullptr, &error)) << error;
    return DumpJson(store);
  }

  std::vector<std::string> JournalFromDisk() {
    // Flushed first, so that the calls made so far are in the file when it is read back.
    FlushJournal();
    std::vector<JournalRecord> records;
    std::string error;
    EXPECT_TRUE(LoadStore(home_, nullptr, &records, &error)) << error;
    std::vector<std::string> lines;
    for (const auto& r : records) lines.push_back(FormatJournalLine(r));
    return lines;
  }

  std::string root_;
  std::string home_;
};

}  // namespace quenlow::standin::testing
