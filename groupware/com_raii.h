// Owners for the three COM resources the client and the stand-in server
// handle: interface pointers, BSTRs and VARIANTs. Every Release,
// SysFreeString and VariantClear lives here, so no other code can leak or
// double-free one on an early return.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <climits>
#include <span>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace quenlow::gw::com {

// A COM call that failed where the caller chose to be told by exception.
class com_error : public std::runtime_error {
 public:
  explicit com_error(HRESULT hr) : std::runtime_error("COM call failed"), hr_(hr) {}
  HRESULT code() const { return hr_; }

 private:
  HRESULT hr_;
};

// An owned reference to a COM interface.
template <typename T>
class com_ptr {
 public:
  com_ptr() = default;
  com_ptr(std::nullptr_t) {}
  ~com_ptr() { reset(); }

  com_ptr(const com_ptr&) = delete;
  com_ptr& operator=(const com_ptr&) = delete;
  com_ptr(com_ptr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  com_ptr& operator=(com_ptr&& other) noexcept {
    if (this != &other) {
      reset();
      ptr_ = std::exchange(other.ptr_, nullptr);
    }
    return *this;
  }

  // Takes over a reference the caller already holds.
  static com_ptr attach(T* raw) {
    com_ptr p;
    p.ptr_ = raw;
    return p;
  }
  // Adds a reference of its own, for a pointer borrowed from someone else.
  static com_ptr copy_from(T* raw) {
    if (raw) raw->AddRef();
    return attach(raw);
  }

  void reset() {
    if (T* old = std::exchange(ptr_, nullptr)) old->Release();
  }
  // Hands the reference to the caller, e.g. as an out parameter of a COM
  // method.
  T* detach() { return std::exchange(ptr_, nullptr); }

  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }

  // For out parameters: drops what is held and lets COM write a new one.
  T** put() {
    reset();
    return &ptr_;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }

  // Another interface of the same object, three ways: query throws
  // com_error when the object has none, try_query gives null, and
  // query_to says why in its HRESULT.
  template <typename U>
  com_ptr<U> query() const {
    com_ptr<U> out;
    if (HRESULT hr = query_to(&out); FAILED(hr)) throw com_error(hr);
    return out;
  }
  template <typename U>
  com_ptr<U> try_query() const {
    com_ptr<U> out;
    query_to(&out);
    return out;
  }
  template <typename U>
  HRESULT query_to(com_ptr<U>* out) const {
    return ptr_ ? ptr_->QueryInterface(__uuidof(U), out->put_void()) : E_POINTER;
  }

 private:
  T* ptr_ = nullptr;
};

// An owned BSTR. A null BSTR and an empty one mean the same to COM, but the
// client sends empty strings as real (empty) BSTRs, so both are kept apart
// here.
class unique_bstr {
 public:
  unique_bstr() = default;
  explicit unique_bstr(std::u16string_view text)
      : bstr_(::SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.data()),
                                  static_cast<UINT>(text.size()))) {}
  ~unique_bstr() { reset(); }

  unique_bstr(const unique_bstr&) = delete;
  unique_bstr& operator=(const unique_bstr&) = delete;
  unique_bstr(unique_bstr&& other) noexcept
      : bstr_(std::exchange(other.bstr_, nullptr)) {}
  unique_bstr& operator=(unique_bstr&& other) noexcept {
    if (this != &other) {
      reset();
      bstr_ = std::exchange(other.bstr_, nullptr);
    }
    return *this;
  }

  // A string of `units` units whose contents the caller writes through
  // buffer(); null when there is no memory for it.
  static unique_bstr with_length(size_t units) {
    unique_bstr b;
    if (units <= UINT_MAX / sizeof(OLECHAR) - 2)
      b.bstr_ = ::SysAllocStringLen(nullptr, static_cast<UINT>(units));
    return b;
  }
  std::span<char16_t> buffer() {
    if (!bstr_) return {};
    return {reinterpret_cast<char16_t*>(bstr_), ::SysStringLen(bstr_)};
  }

  static unique_bstr attach(BSTR raw) {
    unique_bstr b;
    b.bstr_ = raw;
    return b;
  }

  void reset() {
    if (BSTR old = std::exchange(bstr_, nullptr)) ::SysFreeString(old);
  }
  BSTR detach() { return std::exchange(bstr_, nullptr); }
  BSTR get() const { return bstr_; }
  // The address a callee may free and replace (VT_BSTR|VT_BYREF, or an out
  // parameter): whatever it leaves there is owned by this object.
  BSTR* addressof() { return &bstr_; }
  BSTR* put() {
    reset();
    return &bstr_;
  }

  std::u16string_view view() const { return View(bstr_); }
  static std::u16string_view View(BSTR raw) {
    if (!raw) return {};
    return {reinterpret_cast<const char16_t*>(raw), ::SysStringLen(raw)};
  }

 private:
  BSTR bstr_ = nullptr;
};

// An owned VARIANT, cleared on destruction.
class unique_variant {
 public:
  unique_variant() { ::VariantInit(&v_); }
  ~unique_variant() { ::VariantClear(&v_); }

  unique_variant(const unique_variant&) = delete;
  unique_variant& operator=(const unique_variant&) = delete;
  unique_variant(unique_variant&& other) noexcept : v_(other.v_) {
    ::VariantInit(&other.v_);
  }
  unique_variant& operator=(unique_variant&& other) noexcept {
    if (this != &other) {
      ::VariantClear(&v_);
      v_ = other.v_;
      ::VariantInit(&other.v_);
    }
    return *this;
  }

  void reset() { ::VariantClear(&v_); }
  VARIANT* get() { return &v_; }
  const VARIANT* get() const { return &v_; }
  VARIANT* put() {
    ::VariantClear(&v_);
    return &v_;
  }
  VARTYPE vt() const { return V_VT(&v_); }

 private:
  VARIANT v_;
};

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
