// The seven objects a client reaches, each one table of members run by one
// Object template. Objects that come in pairs (a book and its entries, an
// entry and its fields) share one allocation, and the collections a read
// returns are the same objects every time, so costs are per call, not per
// contact. Calls run on the caller's thread with no locking, as in a
// single-threaded apartment: one thread talks to the stand-in at a time.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "common/ascii.h"
#include "common/utf.h"
#include "standin/call.h"
#include "standin/server.h"

namespace quenlow::standin {
namespace {

using gw::CallError;
using gw::CallKind;
using gw::DispatchPtr;
using gw::Outcome;
using gw::WireArg;

template <typename Group>
struct MemberRow {
  std::string_view name;       // lower case: names match without regard to ASCII case
  Member id;
  std::string_view signature;  // as Call::Enter takes it
  Outcome (*run)(Group&, Call&);
};

template <typename Group>
struct MemberTable {
  const char* name;  // what the journal and the fault terms call the object
  std::span<const MemberRow<Group>> members;
};

template <typename Group>
class Object final : public gw::Dispatch {
 public:
  Object(Group* group, const MemberTable<Group>& table) : group_(group), table_(&table) {}

  Outcome Invoke(std::u16string_view member, CallKind kind, std::span<WireArg> args,
                 DispatchPtr* result, CallError* error) override {
    Call call(group_->server.get(), table_->name, member, kind, args, result, error);
    for (const MemberRow<Group>& row : table_->members) {
      // Member names match as automation servers match them: A to Z alone fold.
      if (!ascii::EqualIgnoringCase(member, row.name)) continue;
      if (!call.Enter(row.id, row.signature)) return Outcome::kFailed;
      return row.run(*group_, call);
    }
    return call.Unknown();
  }

 private:
  Group* group_;
  const MemberTable<Group>* table_;
};

// Hands out one of a group's objects; the group lives as long as any is
// held.
template <typename Group>
DispatchPtr Share(Group& group, Object<Group>& object) {
  return DispatchPtr(group.shared_from_this(), &object);
}

// What a book and an entry both hold: the backend's name for the item.
// Each holds the store as its session does, so the item cannot be emptied
// away under it.
struct StoredItem {
  StoredItem(std::shared_ptr<Server> s, uint64_t r) : server(std::move(s)), ref(r) {
    server->backend().Retain();
  }
  ~StoredItem() { server->backend().Release(); }
  StoredItem(const StoredItem&) = delete;
  StoredItem& operator=(const StoredItem&) = delete;
  std::shared_ptr<Server> server;
  uint64_t ref;
};

struct EntryGroup : std::enable_shared_from_this<EntryGroup>, StoredItem {
  EntryGroup(std::shared_ptr<Server> s, uint64_t r);
  Object<EntryGroup> entry;
  Object<EntryGroup> fields;
};

struct BookGroup : std::enable_shared_from_this<BookGroup>, StoredItem {
  BookGroup(std::shared_ptr<Server> s, uint64_t r);
  Object<BookGroup> book;
  Object<BookGroup> entries;
};

struct SessionGroup : std::enable_shared_from_this<SessionGroup> {
  explicit SessionGroup(std::shared_ptr<Server> s);
  // A finished session is the natural point to put its reads on disk, and
  // to let go of the store.
  ~SessionGroup() {
    server->backend().Flush();
    for (; logins > 0; --logins) server->backend().Release();
  }
  std::shared_ptr<Server> server;
  bool logged_in = false;
  uint32_t logins = 0;  // each holds the store
  Object<SessionGroup> session;
  Object<SessionGroup> account;
  Object<SessionGroup> books;
};

// ---- session, account and the book collection ----------------------------

Outcome Login(SessionGroup& group, Call& call) {
  std::string why;
  if (!call.backend().Enter(&why)) return call.Fail(why);
  group.logged_in = true;
  ++group.logins;
  return call.Ok(nullptr);
}

Outcome RootAccount(SessionGroup& group, Call& call) {
  if (!group.logged_in) return call.Fail("Not logged in: call Login first");
  return call.Ok(Share(group, group.account));
}

Outcome AddressBooks(SessionGroup& group, Call& call) {
  return call.Ok(Share(group, group.books));
}

Outcome OpenBook(SessionGroup& group, Call& call, bool add) {
  Backend& backend = call.backend();
  const std::u16string& name = call.args()[0].text;
  uint64_t ref = 0;
  std::string quoted = "\"";
  utf::AppendUtf8(quoted, name);
  quoted.push_back('"');
  std::string why;
  if (!add) {
    bool found = false;
    if (!backend.FindBook(name, &ref, &found, &why)) return call.Fail(why);
    if (!found) return call.Fail("There is no address book named " + quoted);
  } else {
    // Decided by the backend in the same step as the write, so two sessions
    // adding one name at once leave one book.
    switch (backend.AddBook(call.SuccessRecord(), name, &ref, &why)) {
      case Backend::Added::kDone: break;
      case Backend::Added::kExists:
        return call.Fail("An address book named " + quoted + " already exists");
      case Backend::Added::kFailed: return call.Fail(why);
    }
  }
  auto book = std::make_shared<BookGroup>(group.server, ref);
  return call.Ok(Share(*book, book->book));
}

Outcome AddBook(SessionGroup& group, Call& call) { return OpenBook(group, call, true); }
Outcome FindBook(SessionGroup& group, Call& call) { return OpenBook(group, call, false); }

// ---- book and its entries ------------------------------------------------

Outcome AddressBookEntries(BookGroup& group, Call& call) {
  return call.Ok(Share(group, group.entries));
}

Outcome AddEntry(BookGroup& group, Call& call) {
  Backend& backend = call.backend();
  std::span<WireArg> args = call.args();
  uint64_t ref = 0;
  std::string why;
  if (!backend.AddEntry(call.SuccessRecord(), group.ref, args[0].text, args[1].text, &ref,
                        &why)) {
    return call.Fail(why);
  }
  auto entry = std::make_shared<EntryGroup>(group.server, ref);
  return call.Ok(Share(*entry, entry->entry));
}

// ---- entry and its fields ------------------------------------------------

Outcome Fields(EntryGroup& group, Call& call) { return call.Ok(Share(group, group.fields)); }

Outcome AddField(EntryGroup& group, Call& call) {
  std::span<WireArg> args = call.args();
  const std::u16string& name = args[0].text;
  int32_t type = args[1].number;
  if (type != 1) {
    return call.Fail("Field type " + std::to_string(type) +
                     " is not supported; only 1 (string) is");
  }
  const Faults& faults = call.server().faults();
  if (faults.any) {
    for (const std::u16string& refused : faults.refused_fields) {
      if (refused == name) {
        return call.Fail(call.InjectedText("Injected fault in fields.add: field \"" +
                                           utf::ToUtf8(name) + "\" refused"));
      }
    }
  }
  Backend& backend = call.backend();
  std::string why;
  if (!backend.AddField(call.SuccessRecord(), group.ref, name, type, args[2].text, &why)) {
    return call.Fail(why);
  }
  return call.Ok(nullptr);
}

// ---- the members of each object --------------------------------------------

constexpr MemberRow<SessionGroup> kSessionMembers[] = {
    {"login", Member::kLogin, "", Login},
    {"rootaccount", Member::kRootAccount, "", RootAccount},
};
constexpr MemberRow<SessionGroup> kAccountMembers[] = {
    {"addressbooks", Member::kAddressBooks, "", AddressBooks},
};
constexpr MemberRow<SessionGroup> kBooksMembers[] = {
    {"add", Member::kBooksAdd, "s", AddBook},
    {"item", Member::kBooksItem, "s", FindBook},
};
constexpr MemberRow<BookGroup> kBookMembers[] = {
    {"addressbookentries", Member::kAddressBookEntries, "", AddressBookEntries},
};
constexpr MemberRow<BookGroup> kEntriesMembers[] = {
    {"add", Member::kEntriesAdd, "ss", AddEntry},
};
constexpr MemberRow<EntryGroup> kEntryMembers[] = {
    {"fields", Member::kEntryFields, "", Fields},
};
constexpr MemberRow<EntryGroup> kFieldsMembers[] = {
    {"add", Member::kFieldsAdd, "sis", AddField},
};

constexpr MemberTable<SessionGroup> kSession{"session", kSessionMembers};
constexpr MemberTable<SessionGroup> kAccount{"account", kAccountMembers};
constexpr MemberTable<SessionGroup> kBooks{"books", kBooksMembers};
constexpr MemberTable<BookGroup> kBook{"book", kBookMembers};
constexpr MemberTable<BookGroup> kEntries{"entries", kEntriesMembers};
constexpr MemberTable<EntryGroup> kEntry{"entry", kEntryMembers};
constexpr MemberTable<EntryGroup> kFields{"fields", kFieldsMembers};

SessionGroup::SessionGroup(std::shared_ptr<Server> s)
    : server(std::move(s)), session(this, kSession), account(this, kAccount),
      books(this, kBooks) {}

BookGroup::BookGroup(std::shared_ptr<Server> s, uint64_t r)
    : StoredItem(std::move(s), r), book(this, kBook), entries(this, kEntries) {}

EntryGroup::EntryGroup(std::shared_ptr<Server> s, uint64_t r)
    : StoredItem(std::move(s), r), entry(this, kEntry), fields(this, kFields) {}

}  // namespace

DispatchPtr NewSession(std::shared_ptr<Server> server) {
  auto group = std::make_shared<SessionGroup>(std::move(server));
  return Share(*group, group->session);
}

}  // namespace quenlow::standin
