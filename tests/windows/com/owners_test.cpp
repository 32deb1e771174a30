// The COM owners, each a typedef of one owner template: a reference taken,
// moved or handed out is given back exactly once, whether it is held as an
// interface pointer or inside a VARIANT.
#include <gtest/gtest.h>

#include <windows.h>

#include <functional>

#include "groupware/com_raii.h"

namespace quenlow::gw::com {
namespace {

// Counts its references and never deletes itself, so a test can look at
// the count after every owner has gone.
class Counted final : public IUnknown {
 public:
  // Answers for IUnknown alone. As COM requires, a refusal nulls the out pointer and a success
  // adds the reference that the caller must give back.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (riid != IID_IUnknown) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = this;
    AddRef();
    return S_OK;
  }
  // A plain increment, not an interlocked one, so an object must stay on one thread.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  ULONG refs = 1;  // the test's own
};

// Returns a VARIANT owning one new reference: copy_from raises the count from 1 to 2, and
// release() hands that reference over without lowering it, so clearing the VARIANT brings it back
// to 1.
unique_variant Holding(Counted* object) {
  unique_variant v;
  V_VT(v.addressof()) = VT_UNKNOWN;
  V_UNKNOWN(v.addressof()) = copy_from<IUnknown>(object).release();
  return v;
}

// Checks inside a row see the counts while its owners still live; the checks after the row see
// them once its locals are destroyed.
TEST(ComOwners, GiveBackEachReferenceOnce) {
  const struct {
    const char* what;
    std::function<void(Counted*, Counted*)> steps;
  } cases[] = {
      {"a copied pointer, reset",
       [](Counted* a, Counted*) {
         com_ptr<IUnknown> p = copy_from<IUnknown>(a);
         EXPECT_EQ(a->refs, 2u);
         p.reset();
         EXPECT_EQ(a->refs, 1u);
         EXPECT_FALSE(p);
       }},
      {"a pointer moved twice",
       [](Counted* a, Counted*) {
         com_ptr<IUnknown> first = copy_from<IUnknown>(a);
         com_ptr<IUnknown> second(std::move(first));
         com_ptr<IUnknown> third;
         third = std::move(second);
         EXPECT_FALSE(first);
         EXPECT_FALSE(second);
         // One reference for the test and one for third: neither move added or dropped any.
         EXPECT_EQ(a->refs, 2u);
       }},
      {"a pointer moved onto one holding another",
       [](Counted* a, Counted* b) {
         com_ptr<IUnknown> p = copy_from<IUnknown>(a);
         com_ptr<IUnknown> q = copy_from<IUnknown>(b);
         // The assignment gives back q's reference to b, 2 to 1, and takes over p's reference to
         // a.
         q = std::move(p);
         EXPECT_EQ(b->refs, 1u);
         EXPECT_EQ(q.get(), a);
       }},
      {"a pointer handed out and taken over again",
       [](Counted* a, Counted*) {
         IUnknown* raw = copy_from<IUnknown>(a).release();
         EXPECT_EQ(a->refs, 2u);
         // Adopts raw without adding a reference; if it added one, a would end the row at 2
         // instead of 1.
         com_ptr<IUnknown> again(raw);
       }},
      {"an out parameter drops what it held",
       [](Counted* a, Counted* b) {
         com_ptr<IUnknown> p = copy_from<IUnknown>(a);
         com_ptr<IUnknown> from = copy_from<IUnknown>(b);
         // put_void() gives back a before the call fills p, so b then counts the test, from and p.
         EXPECT_EQ(from->QueryInterface(IID_IUnknown, p.put_void()), S_OK);
         EXPECT_EQ(a->refs, 1u);
         EXPECT_EQ(b->refs, 3u);
       }},
      {"a VARIANT holding a reference, cleared when it goes",
       [](Counted* a, Counted*) {
         unique_variant v = Holding(a);
         EXPECT_TRUE(v);
         EXPECT_EQ(a->refs, 2u);
       }},
      {"a VARIANT moved onto one holding another",
       [](Counted* a, Counted* b) {
         unique_variant v = Holding(a);
         unique_variant w = Holding(b);
         w = std::move(v);
         EXPECT_EQ(b->refs, 1u);
         // The source is left VT_EMPTY, so its own clearing releases nothing.
         EXPECT_FALSE(v);
         EXPECT_EQ(V_VT(&v.get()), VT_EMPTY);
         EXPECT_EQ(V_UNKNOWN(&w.get()), a);
       }},
      {"a VARIANT written anew through put",
       [](Counted* a, Counted* b) {
         unique_variant v = Holding(a);
         VARIANT* out = v.put();
         EXPECT_EQ(a->refs, 1u);
         EXPECT_EQ(V_VT(out), VT_EMPTY);
         // Filled by hand as a callee would; v owns the new reference and clears it at the end of
         // the row.
         V_VT(out) = VT_UNKNOWN;
         V_UNKNOWN(out) = copy_from<IUnknown>(b).release();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Counted a, b;
    c.steps(&a, &b);
    // A leaked reference would leave 2 here, one given back twice 0.
    EXPECT_EQ(a.refs, 1u);
    EXPECT_EQ(b.refs, 1u);
  }
}

TEST(ComOwners, AStringKeepsItsTextAndAnEmptyOneIsNotNull) {
  unique_bstr text = make_bstr(u"from Organizer");
  EXPECT_EQ(BstrView(text.get()), u"from Organizer");
  unique_bstr empty = make_bstr(u"");
  // SysStringLen also gives 0 for a null BSTR, so only this check tells an empty string from none.
  ASSERT_TRUE(empty);
  EXPECT_EQ(::SysStringLen(empty.get()), 0u);
  EXPECT_TRUE(BstrView(nullptr).empty());
  unique_bstr sized = make_bstr_of_length(3);
  ASSERT_EQ(BstrBuffer(sized.get()).size(), 3u);
}

}  // namespace
}  // namespace quenlow::gw::com
