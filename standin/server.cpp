// The server objects. Calls run on the caller's thread with no locking, as
// in a single-threaded apartment: one thread talks to the stand-in at a
// time.
//
// Costs are kept per call, not per contact: member names are matched by
// length and an ASCII-folding compare, objects that come in pairs (a book
// and its entries, an entry and its fields) share one allocation, and the
// collections a read returns are the same objects every time.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <random>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/ascii.h"
#include "common/utf.h"
#include "standin/faults.h"
#include "standin/files.h"
#include "standin/log_format.h"
#include "standin/standin.h"
#include "standin/store.h"
#include "standin/text.h"

namespace quenlow::standin {
namespace {

using gw::CallError;
using gw::CallKind;
using gw::DispatchPtr;
using gw::Outcome;
using gw::WireArg;
using text::NameIs;

// Buffered journal records are written with the next mutation; past this
// size they go out on their own so a long run of reads stays bounded.
constexpr size_t kJournalFlushSize = 1 << 16;

// 64 random bits as hex: unique enough that processes and reconfigurations
// writing to one log never pick the same one.
std::string NewWriterKey() {
  std::random_device device;
  uint64_t bits = (static_cast<uint64_t>(device()) << 32) ^ device();
  int local = 0;
  bits ^= static_cast<uint64_t>(
      std::chrono::steady_clock::now().time_since_epoch().count());
  bits ^= static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&local)) << 7;
  std::string key;
  ascii::AppendHex(key, static_cast<uint32_t>(bits >> 32), 8);
  ascii::AppendHex(key, static_cast<uint32_t>(bits), 8);
  return key;
}

// Everything Configure replaces. Objects keep the Server they were made by
// alive, so a reconfiguration never pulls state from under them.
class Server {
 public:
  explicit Server(const Options& options)
      : in_memory_(options.in_memory), home_(ResolveHome(options.home)) {
    log_ = LogPath(home_);
    entry_key_prefix_ = NewWriterKey() + ":";
    if (!ParseFaults(options.faults, &faults_, &config_error_)) {
      config_error_ += " (ZENMOOR_STANDIN_FAULTS)";
    }
  }
  ~Server() {
    Flush();
    files::Close(fd_);
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  bool in_memory() const { return in_memory_; }
  bool journaling() const { return !in_memory_; }
  const Faults& faults() const { return faults_; }
  const std::string& config_error() const { return config_error_; }
  const std::string& home() const { return home_; }
  uint32_t CountCall(Member m) { return ++calls_[static_cast<size_t>(m)]; }
  uint64_t generation() const { return generation_; }
  // Entries are named by this server's key and a counter rather than by
  // file offset: finding out the offset would cost a system call per
  // entry.
  uint64_t NextEntry() { return next_entry_++; }
  const std::string& entry_key_prefix() const { return entry_key_prefix_; }
  Store& memory() { return memory_; }
  std::string& pending() { return pending_; }

  // Opens the store and takes in what other sessions and processes have
  // added since this process last looked.
  bool Login(std::string* why) {
    if (in_memory_) return true;
    if (!Open(why)) return false;
    // This process's appends left its descriptor at the end of its last
    // record; a log shorter than that was emptied since. (Emptied and
    // refilled past that point by others goes unnoticed.)
    uint64_t known_end = std::max(loaded_end_, static_cast<uint64_t>(files::Offset(fd_)));
    int64_t size = files::Size(log_);
    if (size >= 0 && static_cast<uint64_t>(size) < known_end) {
      // Someone emptied the store: what this process knew is gone, and
      // objects still pointing into it must not write records that refer
      // to vanished books or entries.
      books_.clear();
      loaded_end_ = 0;
      ++generation_;
    }
    std::string bytes;
    std::string err;
    if (!files::ReadFrom(log_, loaded_end_, &bytes, &err)) {
      *why = "Cannot read the store \"" + log_ + "\": " + err;
      return false;
    }
    loaded_end_ = logfmt::Parse(bytes, loaded_end_, [&](const logfmt::Record& r) {
      if (r.tag != 'B' || r.fields.size() != 1 || FindBookId(r.end)) return;
      books_.push_back({utf::ToUtf16(text::Unescape(r.fields[0])), r.end});
    });
    return true;
  }

  // Durable books: name and id. Lookups are linear; a store has a handful.
  bool FindBook(std::u16string_view name, uint64_t* id) const {
    for (const auto& book : books_) {
      if (book.first == name) {
        *id = book.second;
        return true;
      }
    }
    return false;
  }
  bool FindBookId(uint64_t id) const {
    for (const auto& book : books_) {
      if (book.second == id) return true;
    }
    return false;
  }
  void AddBook(std::u16string_view name, uint64_t id) { books_.emplace_back(name, id); }

  // Writes everything pending in one write; on success *end, when asked
  // for, is the file offset just past it: the id of the last record.
  bool Commit(uint64_t* end, std::string* why) {
    std::string err;
    if (!files::WriteAll(fd_, pending_, &err)) {
      *why = "Cannot write to the store \"" + log_ + "\": " + err;
      return false;
    }
    pending_.clear();
    if (end) *end = static_cast<uint64_t>(files::Offset(fd_));
    return true;
  }

  void Flush() {
    if (pending_.empty() || in_memory_) return;
    std::string why;
    // A session whose Login never got through still has its calls
    // journaled if the folder can be made at all.
    if ((fd_ >= 0 || Open(&why)) && Commit(nullptr, &why)) return;
    pending_.clear();
  }

  void MaybeFlush() {
    if (pending_.size() >= kJournalFlushSize) Flush();
  }

 private:
  bool Open(std::string* why) {
    if (fd_ >= 0) return true;
    std::string err;
    if (!files::MakeFolders(home_, &err)) {
      *why = "Cannot create the store folder \"" + home_ + "\": " + err;
      return false;
    }
    fd_ = files::OpenAppend(log_, &err);
    if (fd_ < 0) {
      *why = "Cannot open the store \"" + log_ + "\" for writing: " + err;
      return false;
    }
    return true;
  }

  bool in_memory_;
  std::string home_;
  std::string log_;
  Faults faults_;
  std::string config_error_;
  std::array<uint32_t, kMemberCount> calls_{};
  Store memory_;
  int fd_ = -1;
  uint64_t loaded_end_ = 0;
  uint64_t generation_ = 0;
  std::vector<std::pair<std::u16string, uint64_t>> books_;
  std::string pending_;
  std::string entry_key_prefix_;
  uint64_t next_entry_ = 0;
};

struct Global {
  std::shared_ptr<Server> server;
  // Journal records still buffered at exit belong on disk too.
  ~Global() {
    if (server) server->Flush();
  }
};
Global g_global;

Server& Current() {
  if (!g_global.server) Configure(OptionsFromEnvironment());
  return *g_global.server;
}

// One call in progress: journals it and fills in the outcome.
class Call {
 public:
  Call(Server* server, const char* object, std::u16string_view member,
       CallKind kind, std::span<WireArg> args, DispatchPtr* result,
       CallError* error)
      : server_(server), object_(object), member_(member), kind_(kind),
        args_(args), result_(result), error_(error) {}

  Server& server() { return *server_; }
  std::span<WireArg> args() const { return args_; }

  Outcome Unknown() {
    Journal('u', {});
    error_->code = gw::kCodeUnknownName;
    error_->description.clear();
    return Outcome::kUnknownName;
  }

  Outcome Fail(std::string_view description) {
    Journal('f', description);
    Rewrite();
    error_->code = gw::kCodeException;
    error_->description = utf::ToUtf16(description);
    return Outcome::kFailed;
  }

  // Counts the call and applies the injected failures; false means the
  // call has already been failed.
  bool Enter(Member member) {
    member_id_ = member;
    entered_ = true;
    uint32_t n = server_->CountCall(member);
    if (!server_->faults().any) return true;
    size_t m = static_cast<size_t>(member);
    if (server_->faults().exit_at[m] == n) EndProcessNow();
    if (uint32_t ms = server_->faults().delay_ms[m]) WaitMilliseconds(ms);
    bool fail = server_->faults().fail_always[m];
    for (uint32_t at : server_->faults().fail_at[m]) fail = fail || at == n;
    uint32_t from = server_->faults().fail_from[m];
    fail = fail || (from != 0 && n >= from);
    if (!fail) return true;
    Fail(InjectedText("Injected fault in " + std::string(MemberName(member)) + " call " +
                      std::to_string(n)));
    return false;
  }

  // What an injected failure of this call reports: the test's own text
  // when it gave one (text:M=TEXT), else `standard`.
  std::string InjectedText(std::string standard) const {
    const std::string& chosen = server_->faults().fail_text[static_cast<size_t>(member_id_)];
    return chosen.empty() ? std::move(standard) : chosen;
  }

  bool InjectEmpty() const {
    return server_->faults().any &&
           server_->faults().empty[static_cast<size_t>(member_id_)];
  }

  // For a mutation: the journal record goes into the same write as the
  // data. Returns where to cut the pending buffer back to if that fails.
  size_t JournalSuccessAhead() {
    size_t mark = server_->pending().size();
    journaled_ = true;
    Journal(InjectEmpty() ? 'e' : 'o', {});
    return mark;
  }

  // Fails a mutation whose write did not go through.
  Outcome FailWrite(size_t mark, std::string_view why) {
    server_->pending().resize(mark);
    journaled_ = false;
    return Fail(why);
  }

  Outcome Ok(DispatchPtr object) {
    bool empty = InjectEmpty();
    if (!journaled_) Journal(empty ? 'e' : 'o', {});
    Rewrite();
    if (result_) {
      if (empty) {
        result_->reset();
      } else {
        *result_ = std::move(object);
      }
    }
    return Outcome::kOk;
  }

  Outcome NotLoggedIn() { return Fail("Not logged in: call Login first"); }

  // Argument checks; each fails the call with a reason when they do not
  // hold.
  bool Count(size_t expected) {
    if (args_.size() == expected) return true;
    Fail(Label() + " takes " + std::to_string(expected) +
         (expected == 1 ? " argument, " : " arguments, ") + "got " +
         std::to_string(args_.size()));
    return false;
  }
  bool String(size_t i) {
    WireArg::Type t = args_[i].type;
    if (t == WireArg::Type::kString || t == WireArg::Type::kStringRef) return true;
    // Appended rather than "literal" + std::string, which GCC 12 warns
    // about falsely (-Wrestrict, its bug 105651).
    std::string why = "Argument ";
    why += std::to_string(i + 1);
    why += " of ";
    why += Label();
    why += " must be a string";
    Fail(why);
    return false;
  }
  bool Integer(size_t i) {
    if (args_[i].type == WireArg::Type::kInt) return true;
    Fail("Argument " + std::to_string(i + 1) + " of " + Label() + " must be an integer");
    return false;
  }

 private:
  std::string Label() const { return MemberName(member_id_); }

  // The `rewrite` fault: a failed call scribbles over its by-reference
  // strings too, since only the client's copy-back rule keeps that from
  // its variables. Runs last, so the journal and the store have what the
  // client sent.
  void Rewrite() {
    if (!entered_ || !server_->faults().any) return;
    const auto& value = server_->faults().rewrite[static_cast<size_t>(member_id_)];
    if (!value) return;
    for (WireArg& arg : args_) {
      if (arg.type == WireArg::Type::kStringRef) arg.text = *value;
    }
  }

  void Journal(char outcome, std::string_view description) {
    if (!server_->journaling()) return;
    std::string& out = server_->pending();
    size_t start = logfmt::Begin(out, 'J');
    out.push_back('\t');
    out += object_;
    out.push_back('\t');
    text::AppendEscaped(out, member_);
    out += kind_ == CallKind::kRead ? "\tr\t" : "\tc\t";
    out.push_back(outcome);
    out.push_back('\t');
    text::AppendEscaped(out, description);
    for (const WireArg& arg : args_) {
      out.push_back('\t');
      switch (arg.type) {
        case WireArg::Type::kInt:
          out.push_back('i');
          out += std::to_string(arg.number);
          break;
        case WireArg::Type::kStringRef:
          out.push_back('r');
          text::AppendEscaped(out, arg.text);
          break;
        default:
          out.push_back('s');
          text::AppendEscaped(out, arg.text);
      }
    }
    logfmt::Seal(out, start);
    if (!journaled_) server_->MaybeFlush();
  }

  Server* server_;
  const char* object_;
  std::u16string_view member_;
  CallKind kind_;
  std::span<WireArg> args_;
  DispatchPtr* result_;
  CallError* error_;
  Member member_id_ = Member::kLogin;
  bool entered_ = false;
  bool journaled_ = false;
};

constexpr char kStaleText[] =
    "The store was emptied after this object was opened; open the address book again";

// ---- entry and its fields ------------------------------------------------

struct EntryGroup;

class EntryObject : public gw::Dispatch {
 public:
  explicit EntryObject(EntryGroup* group) : group_(group) {}
  Outcome Invoke(std::u16string_view member, CallKind kind, std::span<WireArg> args,
                 DispatchPtr* result, CallError* error) override;

 private:
  EntryGroup* group_;
};

class FieldsObject : public gw::Dispatch {
 public:
  explicit FieldsObject(EntryGroup* group) : group_(group) {}
  Outcome Invoke(std::u16string_view member, CallKind kind, std::span<WireArg> args,
                 DispatchPtr* result, CallError* error) override;

 private:
  EntryGroup* group_;
};

struct EntryGroup : std::enable_shared_from_this<EntryGroup> {
  EntryGroup(std::shared_ptr<Server> s, uint64_t r)
      : server(std::move(s)), ref(r), generation(server->generation()),
        entry(this), fields(this) {}
  std::shared_ptr<Server> server;
  uint64_t ref;  // index in the memory store, or the entry's counter
  uint64_t generation;
  EntryObject entry;
  FieldsObject fields;
};

Outcome EntryObject::Invoke(std::u16string_view member, CallKind kind,
                            std::span<WireArg> args, DispatchPtr* result,
                            CallError* error) {
  Call call(group_->server.get(), "entry", member, kind, args, result, error);
  if (!NameIs(member, "fields")) return call.Unknown();
  if (!call.Enter(Member::kEntryFields) || !call.Count(0)) return Outcome::kFailed;
  return call.Ok(DispatchPtr(group_->shared_from_this(), &group_->fields));
}

Outcome FieldsObject::Invoke(std::u16string_view member, CallKind kind,
                             std::span<WireArg> args, DispatchPtr* result,
                             CallError* error) {
  Server& server = *group_->server;
  Call call(&server, "fields", member, kind, args, result, error);
  if (!NameIs(member, "add")) return call.Unknown();
  if (!call.Enter(Member::kFieldsAdd) || !call.Count(3) || !call.String(0) ||
      !call.Integer(1) || !call.String(2)) {
    return Outcome::kFailed;
  }
  const std::u16string& name = args[0].text;
  int32_t type = args[1].number;
  const std::u16string& value = args[2].text;
  if (type != 1) {
    return call.Fail("Field type " + std::to_string(type) +
                     " is not supported; only 1 (string) is");
  }
  if (server.faults().any) {
    for (const std::u16string& refused : server.faults().refused_fields) {
      if (refused == name) {
        return call.Fail(call.InjectedText("Injected fault in fields.add: field \"" +
                                           utf::ToUtf8(name) + "\" refused"));
      }
    }
  }
  if (server.in_memory()) {
    server.memory().AddField(static_cast<uint32_t>(group_->ref), name, type, value);
    return call.Ok(nullptr);
  }
  if (group_->generation != server.generation()) return call.Fail(kStaleText);
  size_t mark = call.JournalSuccessAhead();
  std::string& out = server.pending();
  size_t start = logfmt::Begin(out, 'F');
  out.push_back('\t');
  out += server.entry_key_prefix();
  out += std::to_string(group_->ref);
  out.push_back('\t');
  text::AppendEscaped(out, name);
  out += "\t1\t";
  text::AppendEscaped(out, value);
  logfmt::Seal(out, start);
  std::string why;
  if (!server.Commit(nullptr, &why)) return call.FailWrite(mark, why);
  return call.Ok(nullptr);
}

// ---- book and its entries ------------------------------------------------

struct BookGroup;

class BookObject : public gw::Dispatch {
 public:
  explicit BookObject(BookGroup* group) : group_(group) {}
  Outcome Invoke(std::u16string_view member, CallKind kind, std::span<WireArg> args,
                 DispatchPtr* result, CallError* error) override;

 private:
  BookGroup* group_;
};

class EntriesObject : public gw::Dispatch {
 public:
  explicit EntriesObject(BookGroup* group) : group_(group) {}
  Outcome Invoke(std::u16string_view member, CallKind kind, std::span<WireArg> args,
                 DispatchPtr* result, CallError* error) override;

 private:
  BookGroup* group_;
};

struct BookGroup : std::enable_shared_from_this<BookGroup> {
  BookGroup(std::shared_ptr<Server> s, uint64_t r)
      : server(std::move(s)), ref(r), generation(server->generation()),
        book(this), entries(this) {}
  std::shared_ptr<Server> server;
  uint64_t ref;  // index in the memory store, or the book record's id
  uint64_t generation;
  BookObject book;
  EntriesObject entries;
};

Outcome BookObject::Invoke(std::u16string_view member, CallKind kind,
                           std::span<WireArg> args, DispatchPtr* result,
                           CallError* error) {
  Call call(group_->server.get(), "book", member, kind, args, result, error);
  if (!NameIs(member, "addressbookentries")) return call.Unknown();
  if (!call.Enter(Member::kAddressBookEntries) || !call.Count(0)) return Outcome::kFailed;
  return call.Ok(DispatchPtr(group_->shared_from_this(), &group_->entries));
}

Outcome EntriesObject::Invoke(std::u16string_view member, CallKind kind,
                              std::span<WireArg> args, DispatchPtr* result,
                              CallError* error) {
  Server& server = *group_->server;
  Call call(&server, "entries", member, kind, args, result, error);
  if (!NameIs(member, "add")) return call.Unknown();
  if (!call.Enter(Member::kEntriesAdd) || !call.Count(2) || !call.String(0) ||
      !call.String(1)) {
    return Outcome::kFailed;
  }
  if (server.in_memory()) {
    uint32_t index = server.memory().AddEntry(static_cast<uint32_t>(group_->ref),
                                              args[0].text, args[1].text, 0);
    auto group = std::make_shared<EntryGroup>(group_->server, index);
    return call.Ok(DispatchPtr(group, &group->entry));
  }
  if (group_->generation != server.generation()) return call.Fail(kStaleText);
  size_t mark = call.JournalSuccessAhead();
  uint64_t entry = server.NextEntry();
  std::string& out = server.pending();
  size_t start = logfmt::Begin(out, 'E');
  out.push_back('\t');
  out += std::to_string(group_->ref);
  out.push_back('\t');
  out += server.entry_key_prefix();
  out += std::to_string(entry);
  out.push_back('\t');
  text::AppendEscaped(out, args[0].text);
  out.push_back('\t');
  text::AppendEscaped(out, args[1].text);
  logfmt::Seal(out, start);
  std::string why;
  if (!server.Commit(nullptr, &why)) return call.FailWrite(mark, why);
  auto group = std::make_shared<EntryGroup>(group_->server, entry);
  return call.Ok(DispatchPtr(group, &group->entry));
}

// ---- session, account and the book collection ----------------------------

struct SessionGroup;

class SessionObject : public gw::Dispatch {
 public:
  explicit SessionObject(SessionGroup* group) : group_(group) {}
  Outcome Invoke(std::u16string_view member, CallKind kind, std::span<WireArg> args,
                 DispatchPtr* result, CallError* error) override;

 private:
  SessionGroup* group_;
};

class AccountObject : public gw::Dispatch {
 public:
  explicit AccountObject(SessionGroup* group) : group_(group) {}
  Outcome Invoke(std::u16string_view member, CallKind kind, std::span<WireArg> args,
                 DispatchPtr* result, CallError* error) override;

 private:
  SessionGroup* group_;
};

class BooksObject : public gw::Dispatch {
 public:
  explicit BooksObject(SessionGroup* group) : group_(group) {}
  Outcome Invoke(std::u16string_view member, CallKind kind, std::span<WireArg> args,
                 DispatchPtr* result, CallError* error) override;

 private:
  SessionGroup* group_;
};

struct SessionGroup : std::enable_shared_from_this<SessionGroup> {
  explicit SessionGroup(std::shared_ptr<Server> s)
      : server(std::move(s)), session(this), account(this), books(this) {}
  // A finished session is the natural point to put its reads on disk.
  ~SessionGroup() { server->Flush(); }
  std::shared_ptr<Server> server;
  bool logged_in = false;
  SessionObject session;
  AccountObject account;
  BooksObject books;
};

Outcome SessionObject::Invoke(std::u16string_view member, CallKind kind,
                              std::span<WireArg> args, DispatchPtr* result,
                              CallError* error) {
  Call call(group_->server.get(), "session", member, kind, args, result, error);
  if (NameIs(member, "login")) {
    if (!call.Enter(Member::kLogin) || !call.Count(0)) return Outcome::kFailed;
    std::string why;
    if (!group_->server->Login(&why)) return call.Fail(why);
    group_->logged_in = true;
    return call.Ok(nullptr);
  }
  if (NameIs(member, "rootaccount")) {
    if (!call.Enter(Member::kRootAccount) || !call.Count(0)) return Outcome::kFailed;
    if (!group_->logged_in) return call.NotLoggedIn();
    return call.Ok(DispatchPtr(group_->shared_from_this(), &group_->account));
  }
  return call.Unknown();
}

Outcome AccountObject::Invoke(std::u16string_view member, CallKind kind,
                              std::span<WireArg> args, DispatchPtr* result,
                              CallError* error) {
  Call call(group_->server.get(), "account", member, kind, args, result, error);
  if (!NameIs(member, "addressbooks")) return call.Unknown();
  if (!call.Enter(Member::kAddressBooks) || !call.Count(0)) return Outcome::kFailed;
  return call.Ok(DispatchPtr(group_->shared_from_this(), &group_->books));
}

Outcome BooksObject::Invoke(std::u16string_view member, CallKind kind,
                            std::span<WireArg> args, DispatchPtr* result,
                            CallError* error) {
  const std::shared_ptr<Server>& owner = group_->server;
  Server& server = *owner;
  Call call(&server, "books", member, kind, args, result, error);
  bool add = NameIs(member, "add");
  if (!add && !NameIs(member, "item")) return call.Unknown();
  if (!call.Enter(add ? Member::kBooksAdd : Member::kBooksItem) || !call.Count(1) ||
      !call.String(0)) {
    return Outcome::kFailed;
  }
  const std::u16string& name = args[0].text;
  uint64_t ref = 0;
  bool exists = false;
  if (server.in_memory()) {
    uint32_t index = server.memory().FindBook(utf::ToUtf8(name));
    exists = index != Store::kNone;
    ref = index;
  } else {
    exists = server.FindBook(name, &ref);
  }
  std::string quoted = "\"";
  utf::AppendUtf8(quoted, name);
  quoted.push_back('"');
  if (!add) {
    if (!exists) return call.Fail("There is no address book named " + quoted);
  } else if (exists) {
    return call.Fail("An address book named " + quoted + " already exists");
  } else if (server.in_memory()) {
    ref = server.memory().AddBook(name, 0);
  } else {
    size_t mark = call.JournalSuccessAhead();
    std::string& out = server.pending();
    size_t start = logfmt::Begin(out, 'B');
    out.push_back('\t');
    text::AppendEscaped(out, name);
    logfmt::Seal(out, start);
    std::string why;
    if (!server.Commit(&ref, &why)) return call.FailWrite(mark, why);
    server.AddBook(name, ref);
  }
  auto group = std::make_shared<BookGroup>(owner, ref);
  return call.Ok(DispatchPtr(group, &group->book));
}

}  // namespace

Options OptionsFromEnvironment() {
  Options options;
  options.home = files::GetEnv("ZENMOOR_STANDIN_HOME");
  options.faults = files::GetEnv("ZENMOOR_STANDIN_FAULTS");
  options.in_memory = files::GetEnv("ZENMOOR_STANDIN_STORE") == "memory";
  return options;
}

void Configure(const Options& options) {
  if (g_global.server) g_global.server->Flush();
  g_global.server = std::make_shared<Server>(options);
}

gw::Outcome CreateSession(gw::DispatchPtr* out, gw::CallError* error) {
  Server& server = Current();
  if (!server.config_error().empty()) {
    error->code = gw::kCodeFail;
    error->description = utf::ToUtf16(server.config_error());
    return Outcome::kFailed;
  }
  if (server.faults().create) {
    error->code = gw::kCodeClassNotRegistered;
    error->description.clear();
    return Outcome::kFailed;
  }
  auto group = std::make_shared<SessionGroup>(g_global.server);
  *out = DispatchPtr(group, &group->session);
  return Outcome::kOk;
}

void RegisterInProcess(gw::InProcessActivator& activator) {
  activator.Register(kProgId, [](gw::DispatchPtr* out, gw::CallError* error) {
    return CreateSession(out, error);
  });
}

std::string ConfigurationError() { return Current().config_error(); }


void FlushJournal() { Current().Flush(); }

std::string DumpConfiguredStore() {
  Server& server = Current();
  if (server.in_memory()) return DumpJson(server.memory());
  server.Flush();
  Store store;
  std::string error;
  if (!LoadStore(server.home(), &store, nullptr, &error)) return {};
  return DumpJson(store);
}

StoreCounts ConfiguredStoreCounts() {
  Server& server = Current();
  if (!server.in_memory()) return {};
  return CountsOf(server.memory());
}

}  // namespace quenlow::standin
