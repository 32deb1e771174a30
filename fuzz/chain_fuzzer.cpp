// Bytes in, posted entries out: a whole conversion run over an export in
// memory into the stand-in's in-memory store, checked against what the
// reference pass and reader say should arrive.
#include <cstdlib>

#include "conversion/conversion_run.h"
#include "fuzz/fuzz_support.h"
#include "platform/codepage.h"
#include "standin/standin.h"
#include "standin/store.h"

namespace {

using namespace quenlow;

// Answers the run with fixed paths and keeps nothing of what it is shown but a count of
// complaints. A request to close the main window counts as one too, so a run that gives up that
// way is told from one that finishes.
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

// Builds by hand the store a correct run should leave, and dumps it as text so that two stores
// compare as strings. Lines come from the simple reference reader, but columns come from GetFields
// itself, so a column split wrongly passes here; the parser has its own target for that.
std::string Expected(const std::string& cleaned, StringEncoding encoding) {
  standin::Store store;
  uint32_t book = store.AddBook(u"from Organizer", 1);
  auto lines = fuzz::ReferenceLines(cleaned);
  for (size_t i = 1; i < lines.size(); ++i) {
    if (lines[i].size() <= 20) continue;
    fieldtyp r;
    GetFields(lines[i], r);
    uint32_t entry = store.AddEntry(book, ToWide(encoding, DisplayName(r)),
                                   ToWide(encoding, r[15]), i + 1);
    // Named because rows holds only views, and it is posted under two names.
    std::string phone = PhoneNumber(r);
    const std::pair<const char16_t*, std::string_view> rows[] = {
        {u"Title", r[5]},          {u"First Name", r[2]},  {u"Last Name", r[3]},
        {u"Organization", r[6]},   {u"Department", r[36]}, {u"Address", r[7]},
        {u"City", r[8]},           {u"State", r[9]},       {u"ZIP Code", r[10]},
        {u"Country", r[11]},       {u"Office Phone Number", phone},
        {u"Phone Number", phone},  {u"Fax Number", r[14]}, {u"Home Phone Number", r[26]}};
    for (const auto& [name, value] : rows) {
      store.AddField(entry, name, 1, ToWide(encoding, value));
    }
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
    run.Convert();
    run.ReleaseAutomation();
  }
  if (files.files["/in/export.txt"] != in) std::abort();
  // UTF-16 is refused before anything is written or sent; a UTF-8 mark
  // makes the run UTF-8 and stays out of the cleaned copy.
  const ExportForm form = ClassifyExportHead(std::string_view(in).substr(0, kExportHeadBytes));
  if (form == ExportForm::kUtf16) {
    if (view.errors != 1 || files.files.count("/in/zmcnvt.cvt") != 0) std::abort();
    return 0;
  }
  const bool marked = form == ExportForm::kUtf8Marked;
  std::string cleaned = fuzz::ReferencePass(marked ? in.substr(kUtf8Mark.size()) : in);
  if (files.files["/in/zmcnvt.cvt"] != cleaned) std::abort();
  // Whether the run reads the export at all, and in which encoding, is the
  // survey's verdict, taken here again in reads of a few bytes each, so
  // that no edge of the run's own blocks may change it. An export refused
  // for its shape leaves the store untouched: no session was made.
  fuzz::ChunkedSource small(in, {4, 0, 12, 7});
  const ExportSurvey survey = SurveyExport(small);
  if (survey.shape.problem != ExportShape::Problem::kNone) {
    if (view.errors != 1 || standin::DumpConfiguredStore() != standin::DumpJson(standin::Store()))
      std::abort();
    return 0;
  }
  if (view.errors != 0) std::abort();
  if (standin::DumpConfiguredStore() != Expected(cleaned, survey.encoding)) std::abort();
  return 0;
}
