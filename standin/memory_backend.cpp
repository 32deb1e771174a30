// The store for benchmarks: a call costs next to nothing because nothing
// goes to disk and no journal is kept. The counting kind keeps no values
// either, for measuring a client's own memory beside it. Books and entries
// are known by their index in the store.
#include <memory>

#include "common/utf.h"
#include "standin/backend.h"

namespace quenlow::standin {
namespace {

class MemoryBackend final : public Backend {
 public:
  explicit MemoryBackend(bool keep_values) : keep_values_(keep_values) {}
  // Nothing but this process sees it, so nothing needs holding.
  bool Enter(std::string*) override { return true; }
  void Retain() override {}
  void Release() override {}

  bool FindBook(std::u16string_view name, uint64_t* book, bool* found,
                std::string*) override {
    const uint32_t index = store_.FindBook(utf::ToUtf8(name));
    *found = index != Store::kNone;
    if (*found) *book = index;
    return true;
  }
  Added AddBook(const CallRecord&, std::u16string_view name, uint64_t* book,
                std::string*) override {
    if (store_.FindBook(utf::ToUtf8(name)) != Store::kNone) return Added::kExists;
    *book = store_.AddBook(name, 0);
    return Added::kDone;
  }
  bool AddEntry(const CallRecord&, uint64_t book, std::u16string_view display_name,
                std::u16string_view second, uint64_t* entry, std::string*) override {
    if (!keep_values_) display_name = second = {};
    *entry = store_.AddEntry(static_cast<uint32_t>(book), display_name, second, 0);
    return true;
  }
  bool AddField(const CallRecord&, uint64_t entry, std::u16string_view name, int32_t type,
                std::u16string_view value, std::string*) override {
    store_.AddField(static_cast<uint32_t>(entry), name, type, keep_values_ ? value : u"");
    return true;
  }

  void Journal(const CallRecord&) override {}
  void Flush() override {}
  std::vector<std::string> Files() const override { return {}; }

  std::string Dump() override { return DumpJson(store_); }
  StoreCounts Counts() const override { return CountsOf(store_); }

 private:
  bool keep_values_;
  Store store_;
};

}  // namespace

std::unique_ptr<Backend> NewMemoryBackend(bool keep_values) {
  return std::make_unique<MemoryBackend>(keep_values);
}

}  // namespace quenlow::standin
