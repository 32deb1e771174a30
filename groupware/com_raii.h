// Owners for the COM resources the client and the stand-in server handle:
// interface pointers, BSTRs, VARIANTs and a failed call's EXCEPINFO, each
// the one owner template (platform/handles_win.h) with its own free
// function. Every Release, SysFreeString and VariantClear lives here, so no
// other code can leak or double-free one on an early return.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <climits>
#include <span>
#include <string_view>
#include <utility>

#include "platform/handles_win.h"

namespace quenlow::gw::com {

struct ReleaseInterface {
  void operator()(IUnknown* p) const { p->Release(); }
};
struct FreeBstr {
  void operator()(BSTR s) const { ::SysFreeString(s); }
};
// A VARIANT is held by value; clearing a copy frees what it refers to.
struct ClearVariant {
  void operator()(VARIANT& v) const { ::VariantClear(&v); }
};
struct EmptyVariant {
  static VARIANT value() {
    VARIANT v;
    ::VariantInit(&v);
    return v;
  }
  static bool is(const VARIANT& v) { return V_VT(&v) == VT_EMPTY; }
};
// The strings a server's exception carries, the caller's to free.
struct FreeExcepInfo {
  void operator()(EXCEPINFO& e) const {
    ::SysFreeString(e.bstrSource);
    ::SysFreeString(e.bstrDescription);
    ::SysFreeString(e.bstrHelpFile);
  }
};
struct EmptyExcepInfo {
  static EXCEPINFO value() { return EXCEPINFO{}; }
  static bool is(const EXCEPINFO& e) {
    return !e.bstrSource && !e.bstrDescription && !e.bstrHelpFile;
  }
};

// An owned reference to a COM interface.
template <typename T>
using com_ptr = win::unique_any<T*, ReleaseInterface>;
// An owned BSTR. A null BSTR and an empty one mean the same to COM, but the
// client sends empty strings as real (empty) BSTRs, so both are kept apart
// here.
using unique_bstr = win::unique_any<BSTR, FreeBstr>;
// An owned VARIANT, cleared on destruction.
using unique_variant = win::unique_any<VARIANT, ClearVariant, EmptyVariant>;
// An EXCEPINFO an IDispatch::Invoke may have filled, its strings freed on
// destruction.
using unique_excepinfo = win::unique_any<EXCEPINFO, FreeExcepInfo, EmptyExcepInfo>;

// Adds a reference of its own, for a pointer borrowed from someone else.
template <typename T>
com_ptr<T> copy_from(T* raw) {
  if (raw) raw->AddRef();
  return com_ptr<T>(raw);
}

// Another interface of the same object: try_query gives null when the
// object has none, query_to says why in its HRESULT.
template <typename U, typename T>
HRESULT query_to(const com_ptr<T>& from, com_ptr<U>* out) {
  return from ? from->QueryInterface(__uuidof(U), out->put_void()) : E_POINTER;
}
template <typename U, typename T>
com_ptr<U> try_query(const com_ptr<T>& from) {
  com_ptr<U> out;
  query_to(from, &out);
  return out;
}

// A BSTR holding `text`; null when there is no memory for it.
inline unique_bstr make_bstr(std::u16string_view text) {
  if (text.size() > UINT_MAX / sizeof(OLECHAR) - 2) return unique_bstr();
  return unique_bstr(::SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.data()),
                                         static_cast<UINT>(text.size())));
}
// A string of `units` units whose contents the caller writes through
// BstrBuffer; null when there is no memory for it.
inline unique_bstr make_bstr_of_length(size_t units) {
  if (units > UINT_MAX / sizeof(OLECHAR) - 2) return unique_bstr();
  return unique_bstr(::SysAllocStringLen(nullptr, static_cast<UINT>(units)));
}
inline std::span<char16_t> BstrBuffer(BSTR s) {
  if (!s) return {};
  return {reinterpret_cast<char16_t*>(s), ::SysStringLen(s)};
}
inline std::u16string_view BstrView(BSTR s) {
  if (!s) return {};
  return {reinterpret_cast<const char16_t*>(s), ::SysStringLen(s)};
}

// IUnknown written once, for an object that serves the one interface I
// (and IUnknown): its count starts at one for whoever made it, and the last
// Release deletes it.
template <typename I>
class ComObject : public I {
 public:
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (riid == IID_IUnknown || riid == __uuidof(I)) {
      *out = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ::InterlockedIncrement(&refs_); }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG left = ::InterlockedDecrement(&refs_);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

 protected:
  ComObject() = default;
  virtual ~ComObject() = default;

 private:
  LONG refs_ = 1;
};

}  // namespace quenlow::gw::com
