// Bytes in, posted entries out: a whole conversion run over an export in
// memory into the stand-in's in-memory store, checked against what the
// reference pass and reader say should arrive.
#include <cstdlib>

#include "conversion/conversion_run.h"
#include "fuzz/fuzz_support.h"
#include "groupware/codepage.h"
#include "standin/standin.h"
#include "standin/store.h"

namespace {

using namespace quenlow;

class SilentView : public View {
 public:
  std::string ExportPath() override { return "/in/export.txt"; }
  void SetCaption(std::string_view) override {}
  void SetCursor(Target, Cursor) override {}
  void ShowError(std::string_view) override { ++errors; }
  void ShowGeneralError(std::string_view) override { ++errors; }
  void ProcessMessages() override {}
  void CloseMainWindow() override { ++errors; }
  std::string ProgramPath() override { return "/in/quenlow"; }
  int errors = 0;
};

std::string Expected(const std::string& cleaned) {
  standin::Store store;
  uint32_t book = store.AddBook(u"from Organizer", 1);
  auto lines = fuzz::ReferenceLines(cleaned);
  for (size_t i = 1; i < lines.size(); ++i) {
    if (lines[i].size() <= 20) continue;
    fieldtyp r;
    GetFields(lines[i], r);
    uint32_t entry = store.AddEntry(book, gw::AnsiToWide(DisplayName(r)), gw::AnsiToWide(r[15]), i + 1);
    std::string phone = PhoneNumber(r);
    const std::pair<const char16_t*, std::string_view> rows[] = {
        {u"Title", r[5]},          {u"First Name", r[2]},  {u"Last Name", r[3]},
        {u"Organization", r[6]},   {u"Department", r[36]}, {u"Address", r[7]},
        {u"City", r[8]},           {u"State", r[9]},       {u"ZIP Code", r[10]},
        {u"Country", r[11]},       {u"Office Phone Number", phone},
        {u"Phone Number", phone},  {u"Fax Number", r[14]}, {u"Home Phone Number", r[26]}};
    for (const auto& [name, value] : rows) store.AddField(entry, name, 1, gw::AnsiToWide(value));
  }
  return standin::DumpJson(store);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  standin::Options options;
  options.in_memory = true;
  standin::Configure(options);

  fuzz::MemoryFileSystem files;
  std::string in(reinterpret_cast<const char*>(data), size);
  files.files["/in/export.txt"] = in;
  SilentView view;
  gw::InProcessActivator activator;
  standin::RegisterInProcess(activator);
  {
    ConversionRun run(view, activator, files);
    run.Button1Click();
    run.ReleaseAutomation();
  }
  if (view.errors != 0) std::abort();
  if (files.files["/in/export.txt"] != in) std::abort();
  std::string cleaned = fuzz::ReferencePass(in);
  if (files.files["/in/zmcnvt.cvt"] != cleaned) std::abort();
  if (standin::DumpConfiguredStore() != Expected(cleaned)) std::abort();
  return 0;
}
