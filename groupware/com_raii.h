// Owners for the three COM resources the client and the stand-in server
// handle: interface pointers, BSTRs and VARIANTs. Every Release,
// SysFreeString and VariantClear lives here, so no other code can leak or
// double-free one on an early return.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <string_view>
#include <utility>

namespace quenlow::gw::com {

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

  template <typename U>
  com_ptr<U> query(HRESULT* hr = nullptr) const {
    com_ptr<U> out;
    HRESULT r = ptr_ ? ptr_->QueryInterface(__uuidof(U), out.put_void())
                     : E_POINTER;
    if (hr) *hr = r;
    return out;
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

}  // namespace quenlow::gw::com
