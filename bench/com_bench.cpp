// quenlow-com-bench: what a conversion costs through COM, against a client
// that makes exactly the same calls and nothing else. Runs under Wine (or
// Windows) against whichever stand-in server is registered, the DLL or the
// local server, and prints one "key=value" line per run for
// scripts/bench.sh.
//
//   quenlow-com-bench quenlow EXPORT    Quenlow's conversion run, end to end
//   quenlow-com-bench minimal EXPORT    the same calls from values loaded
//                                       before the clock starts
//   quenlow-com-bench files EXPORT      the work Quenlow does besides the
//                                       calls, timed without them
//   quenlow-com-bench roundtrip N       N name look-ups on the session
#include <windows.h>
#include <oaidl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "conversion/contact_pipeline.h"
#include "conversion/conversion_run.h"
#include "conversion/file.h"
#include "conversion/file_guard.h"
#include "conversion/line_breaks.h"
#include "groupware/com_backend.h"
#include "groupware/com_raii.h"
#include "platform/codepage.h"
#include "platform/file_status.h"
#include "platform/file_system.h"

namespace quenlow {
namespace {

using Clock = std::chrono::steady_clock;
using gw::com::com_ptr;
using gw::com::copy_from;
using gw::com::make_bstr;
using gw::com::unique_bstr;
using gw::com::unique_excepinfo;
using gw::com::unique_variant;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The window, minus the window: the run talks to it, nobody looks.
class SilentView : public View {
 public:
  explicit SilentView(std::string path) : path_(std::move(path)) {}
  std::string ExportPath() override { return path_; }
  void SetCaption(std::string_view) override {}
  void SetCursor(Target, Cursor) override {}
  void ShowError(std::string_view m) override { failure = std::string(m); }
  void ShowGeneralError(std::string_view m) override { failure = std::string(m); }
  void ProcessMessages() override {}
  void CloseMainWindow() override {}
  std::string ProgramPath() override { return "C:\\Quenlow\\quenlow.exe"; }
  std::string failure;

 private:
  std::string path_;
};

int QuenlowRun(const std::string& path, size_t contacts) {
  SilentView view(path);
  gw::ComActivator activator;
  const auto start = Clock::now();
  {
    ConversionRun run(view, activator);
    run.Convert();
    run.ReleaseAutomation();
  }
  const double seconds = SecondsSince(start);
  if (!view.failure.empty()) {
    std::fprintf(stderr, "the run failed: %s\n", view.failure.c_str());
    return 1;
  }
  std::printf("client=quenlow contacts=%zu seconds=%.3f contacts_per_s=%.1f\n", contacts,
              seconds, contacts / seconds);
  return 0;
}

// What Quenlow sends for one contact, as UTF-16, ready before timing.
struct Contact {
  std::u16string display_name, email;
  std::u16string values[14];
};

constexpr const char16_t* kFieldNames[14] = {
    u"Title",        u"First Name", u"Last Name",           u"Organization", u"Department",
    u"Address",      u"City",       u"State",               u"ZIP Code",     u"Country",
    u"Office Phone Number",         u"Phone Number",        u"Fax Number",
    u"Home Phone Number"};

std::string CleanedPath(const std::string& path) { return path + ".bench-cleaned"; }

// Quenlow's pass from the export into a cleaned copy beside it.
bool Clean(const std::string& path) {
  FileStatus status;
  InputFile source(FileSystem::Native(), status);
  OutputFile cleaned(FileSystem::Native(), status);
  WriteGuard guard(FileSystem::Native());
  guard.ProtectPath(FileRole::kExport, path);
  if (!source.Open(path, FileSystem::OpenMode::kReadShared) ||
      !cleaned.Create(CleanedPath(path), guard, FileRole::kCleanedCopy)) {
    return false;
  }
  RemoveEmbeddedLineBreaks(source, cleaned);
  cleaned.Close();
  source.Close();
  return status.Take() == kStatusOk;
}

// Every contact line of the cleaned copy, read and parsed as Quenlow does,
// handed over with the record.
template <class OnContact>
bool ReadContacts(const std::string& path, OnContact on_contact) {
  FileStatus status;
  InputFile copy(FileSystem::Native(), status);
  if (!copy.Open(CleanedPath(path), FileSystem::OpenMode::kReadShared)) return false;
  ForEachContact(copy, [&](const ContactLine&, const fieldtyp& record, const ContactToSend& c) {
    on_contact(record, c);
    return true;
  });
  copy.Close();
  return status.Take() == kStatusOk;
}

// The export read as Quenlow reads it (its own pass and parser), outside
// the timed part.
std::vector<Contact> LoadContacts(const std::string& path) {
  std::vector<Contact> contacts;
  const bool read = Clean(path) && ReadContacts(path, [&](const fieldtyp& record,
                                                          const ContactToSend& to_send) {
    Contact c;
    c.display_name = AnsiToWide(to_send.display_name);
    c.email = AnsiToWide(to_send.email);
    for (size_t i = 0; i < kPostedFieldCount; ++i) {
      c.values[i] = AnsiToWide(PostedValue(record, to_send, i));
    }
    contacts.push_back(std::move(c));
  });
  ::DeleteFileA(CleanedPath(path).c_str());
  if (!read) contacts.clear();
  return contacts;
}

// What a run does besides its calls, each part as the run does it: the
// pass into the cleaned copy; then reading and parsing it, with every text
// a contact sends (the display name, the e-mail address, the fourteen
// values and the fourteen names) widened to UTF-16 into reused storage.
// The minimal client does none of this in its timed part, so this is what
// Quenlow's time must hold beyond the minimal client's.
int FileWork(const std::string& path) {
  const auto start = Clock::now();
  if (!Clean(path)) return 1;
  const double pass = SecondsSince(start);
  const auto read_start = Clock::now();
  std::string text;
  std::u16string wide;
  size_t contacts = 0, units = 0;
  const bool read = ReadContacts(path, [&](const fieldtyp& record, const ContactToSend& to_send) {
    ++contacts;
    AnsiToWide(to_send.display_name, &wide);
    units += wide.size();
    AnsiToWide(to_send.email, &wide);
    units += wide.size();
    for (size_t i = 0; i < kPostedFieldCount; ++i) {
      // Copied into the run's variable, as the run does for every row but
      // the phone, which both phone rows send from one variable.
      std::string_view value = PostedValue(record, to_send, i);
      if (kPostedFields[i].column != kPhoneColumn) {
        text.assign(value);
        value = text;
      }
      AnsiToWide(value, &wide);
      units += wide.size();
      AnsiToWide(kPostedFields[i].name, &wide);
      units += wide.size();
    }
  });
  const double rest = SecondsSince(read_start);
  ::DeleteFileA(CleanedPath(path).c_str());
  if (!read) return 1;
  std::printf("client=files contacts=%zu seconds=%.4f pass_seconds=%.4f "
              "read_seconds=%.4f units=%zu\n",
              contacts, pass + rest, pass, rest, units);
  return 0;
}

// Bare IDispatch, the name looked up at every call as Quenlow does.
class Minimal {
 public:
  HRESULT Call(IDispatch* object, const char16_t* member, WORD flags, VARIANTARG* args,
               UINT count, com_ptr<IDispatch>* result) {
    LPOLESTR names[1] = {const_cast<LPOLESTR>(reinterpret_cast<const wchar_t*>(member))};
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    ++calls;
    if (FAILED(hr)) return hr;
    DISPPARAMS params{args, nullptr, count, 0};
    unique_variant out;
    unique_excepinfo info;
    UINT arg_error = 0;
    hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, out.put(), info.put(),
                        &arg_error);
    ++calls;
    if (FAILED(hr)) return hr;
    if (result) {
      result->reset();
      if (V_VT(&out.get()) == VT_DISPATCH) {
        *result = copy_from(V_DISPATCH(&out.get()));
      }
    }
    return S_OK;
  }
  uint64_t calls = 0;
};

constexpr WORD kRead = DISPATCH_METHOD | DISPATCH_PROPERTYGET;
constexpr WORD kCall = DISPATCH_METHOD;

com_ptr<IDispatch> CreateSession() {
  CLSID clsid{};
  com_ptr<IDispatch> session;
  if (FAILED(::CLSIDFromProgID(L"OrdaneGroupWareSession", &clsid))) return session;
  const HRESULT hr = ::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                                        IID_IDispatch, session.put_void());
  if (FAILED(hr)) {
    std::fprintf(stderr, "CoCreateInstance failed: 0x%08lX\n", static_cast<unsigned long>(hr));
  }
  return session;
}

int MinimalRun(const std::vector<Contact>& contacts) {
  Minimal m;
  const auto start = Clock::now();
  HRESULT hr = S_OK;
  auto check = [&hr](HRESULT r) {
    if (FAILED(r) && SUCCEEDED(hr)) hr = r;
    return SUCCEEDED(r);
  };
  {
    com_ptr<IDispatch> session = CreateSession();
    if (!session) {
      std::fprintf(stderr, "no session\n");
      return 1;
    }
    com_ptr<IDispatch> account, books, book, entries, entry, fields;
    unique_bstr book_name = make_bstr(u"from Organizer");
    check(m.Call(session.get(), u"Login", kCall, nullptr, 0, nullptr));
    check(m.Call(session.get(), u"RootAccount", kRead, nullptr, 0, &account));
    check(m.Call(account.get(), u"AddressBooks", kRead, nullptr, 0, &books));
    VARIANTARG name_arg;
    ::VariantInit(&name_arg);
    V_VT(&name_arg) = VT_BSTR;
    V_BSTR(&name_arg) = book_name.get();
    check(m.Call(books.get(), u"Add", kCall, &name_arg, 1, &book));
    books.reset();
    std::vector<unique_bstr> names;
    for (const char16_t* n : kFieldNames) names.push_back(make_bstr(n));
    for (const Contact& c : contacts) {
      if (FAILED(hr)) break;
      check(m.Call(book.get(), u"AddressBookEntries", kRead, nullptr, 0, &entries));
      unique_bstr display = make_bstr(c.display_name), second = make_bstr(c.email);
      VARIANTARG add[2];
      ::VariantInit(&add[0]);
      ::VariantInit(&add[1]);
      V_VT(&add[1]) = VT_BSTR | VT_BYREF;  // last to first
      V_BSTRREF(&add[1]) = display.addressof();
      V_VT(&add[0]) = VT_BSTR | VT_BYREF;
      V_BSTRREF(&add[0]) = second.addressof();
      check(m.Call(entries.get(), u"Add", kCall, add, 2, &entry));
      entries.reset();
      for (int i = 0; i < 14; ++i) {
        check(m.Call(entry.get(), u"Fields", kRead, nullptr, 0, &fields));
        unique_bstr value = make_bstr(c.values[i]);
        VARIANTARG field[3];
        for (VARIANTARG& v : field) ::VariantInit(&v);
        V_VT(&field[2]) = VT_BSTR;
        V_BSTR(&field[2]) = names[i].get();
        V_VT(&field[1]) = VT_I4;
        V_I4(&field[1]) = 1;
        V_VT(&field[0]) = VT_BSTR | VT_BYREF;
        V_BSTRREF(&field[0]) = value.addressof();
        check(m.Call(fields.get(), u"add", kCall, field, 3, nullptr));
        fields.reset();
      }
      entry.reset();
    }
  }
  const double seconds = SecondsSince(start);
  if (FAILED(hr)) {
    std::fprintf(stderr, "a call failed: 0x%08lX\n", static_cast<unsigned long>(hr));
    return 1;
  }
  std::printf("client=minimal contacts=%zu seconds=%.3f contacts_per_s=%.1f calls=%llu\n",
              contacts.size(), seconds, contacts.size() / seconds,
              static_cast<unsigned long long>(m.calls));
  return 0;
}

int RoundTrips(long n) {
  com_ptr<IDispatch> session = CreateSession();
  if (!session) return 1;
  LPOLESTR names[1] = {const_cast<LPOLESTR>(L"Login")};
  DISPID id = 0;
  session->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);  // warm-up
  const auto start = Clock::now();
  for (long i = 0; i < n; ++i) {
    if (FAILED(session->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id))) return 1;
  }
  const double seconds = SecondsSince(start);
  std::printf("client=roundtrip calls=%ld seconds=%.3f us_per_call=%.2f\n", n, seconds,
              seconds * 1e6 / n);
  // A read that hands back a new object each time, which the client then
  // releases: the pattern of Fields and AddressBookEntries.
  Minimal m;
  if (FAILED(m.Call(session.get(), u"Login", kCall, nullptr, 0, nullptr))) return 1;
  com_ptr<IDispatch> account;
  const auto objects_start = Clock::now();
  for (long i = 0; i < n / 4; ++i) {
    if (FAILED(m.Call(session.get(), u"RootAccount", kRead, nullptr, 0, &account))) return 1;
    account.reset();
  }
  const double object_seconds = SecondsSince(objects_start);
  std::printf("client=object_read reads=%ld seconds=%.3f us_per_read=%.2f\n", n / 4,
              object_seconds, object_seconds * 1e6 / (n / 4));
  return 0;
}

int Main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: quenlow-com-bench quenlow|minimal|files EXPORT | roundtrip N\n", stderr);
    return 64;
  }
  gw::ComApartment apartment;
  if (!apartment.ok()) return 1;
  const std::string mode = argv[1];
  if (mode == "roundtrip") return RoundTrips(std::atol(argv[2]));
  if (mode == "files") return FileWork(argv[2]);
  const std::vector<Contact> contacts = LoadContacts(argv[2]);
  if (contacts.empty()) {
    std::fprintf(stderr, "no contacts in %s\n", argv[2]);
    return 1;
  }
  if (mode == "quenlow") return QuenlowRun(argv[2], contacts.size());
  if (mode == "minimal") return MinimalRun(contacts);
  return 64;
}

}  // namespace
}  // namespace quenlow

int main(int argc, char** argv) { return quenlow::Main(argc, argv); }
