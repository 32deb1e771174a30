// One owner per kind of Windows handle, each a line below, after the
// pattern of the Windows Implementation Libraries' unique_any: the owner
// frees what it holds when it goes, whatever way the code leaves. The COM
// owners (groupware/com_raii.h) are lines of the same template. Freeing
// never fails loudly (there is nothing a caller could do about it), so
// every owner ignores what the free function says.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <cstddef>
#include <type_traits>
#include <utility>

namespace quenlow::win {

// What holds nothing: null for most kinds, INVALID_HANDLE_VALUE for files.
// A kind kept by value as a struct (a VARIANT, say) says what its empty
// value is and how to tell it.
template <typename T>
struct NullIsEmpty {
  static T value() { return T{}; }
  static bool is(const T& v) { return v == T{}; }
};
struct InvalidHandleIsEmpty {
  static HANDLE value() { return INVALID_HANDLE_VALUE; }
  static bool is(HANDLE h) { return h == INVALID_HANDLE_VALUE; }
};

// Owns a T freed by calling a Close on it: a handle, a pointer, or a small
// struct held by value. Every owner in the program is this template with
// its own Close, so an early return can neither leak one nor free it twice.
template <typename T, typename Close, typename Empty = NullIsEmpty<T>>
class unique_any {
 public:
  unique_any() = default;
  // Takes over what the caller holds.
  explicit unique_any(T value) : value_(value) {}
  unique_any(std::nullptr_t)
    requires std::is_pointer_v<T>
  {}
  ~unique_any() { reset(); }
  unique_any(const unique_any&) = delete;
  unique_any& operator=(const unique_any&) = delete;
  unique_any(unique_any&& other) noexcept : value_(other.release()) {}
  unique_any& operator=(unique_any&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }

  void reset(T value = Empty::value()) {
    T old = std::exchange(value_, value);
    if (!Empty::is(old)) Close()(old);
  }
  // Hands what is held to the caller, e.g. as a COM method's out value.
  T release() { return std::exchange(value_, Empty::value()); }
  const T& get() const { return value_; }
  explicit operator bool() const { return !Empty::is(value_); }

  // For out parameters: drops what is held and lets the callee write anew.
  T* put() {
    reset();
    return &value_;
  }
  void** put_void()
    requires std::is_pointer_v<T>
  {
    return reinterpret_cast<void**>(put());
  }
  // Where a callee may free what is held and leave something else (a BSTR
  // passed by reference): whatever it leaves is owned here.
  T* addressof() { return &value_; }

  T operator->() const
    requires std::is_pointer_v<T> && std::is_class_v<std::remove_pointer_t<T>>
  {
    return value_;
  }

 private:
  T value_ = Empty::value();
};

struct DeleteGdiObject {
  void operator()(HGDIOBJ h) const { ::DeleteObject(h); }
};
struct DestroyImageList {
  void operator()(HIMAGELIST h) const { ::ImageList_Destroy(h); }
};
struct CloseRegKey {
  void operator()(HKEY h) const { ::RegCloseKey(h); }
};
struct CloseKernelHandle {
  void operator()(HANDLE h) const { ::CloseHandle(h); }
};
struct FreeLocal {
  void operator()(HLOCAL h) const { ::LocalFree(h); }
};

using unique_hfont = unique_any<HFONT, DeleteGdiObject>;
using unique_hbitmap = unique_any<HBITMAP, DeleteGdiObject>;
using unique_himagelist = unique_any<HIMAGELIST, DestroyImageList>;
using unique_hkey = unique_any<HKEY, CloseRegKey>;
using unique_handle = unique_any<HANDLE, CloseKernelHandle>;
using unique_file = unique_any<HANDLE, CloseKernelHandle, InvalidHandleIsEmpty>;
using unique_hlocal = unique_any<HLOCAL, FreeLocal>;

// A device context from GetDC, released to the window it came from.
class window_dc {
 public:
  explicit window_dc(HWND window) : window_(window), dc_(::GetDC(window)) {}
  ~window_dc() {
    if (dc_) ::ReleaseDC(window_, dc_);
  }
  window_dc(const window_dc&) = delete;
  window_dc& operator=(const window_dc&) = delete;
  HDC get() const { return dc_; }
  explicit operator bool() const { return dc_ != nullptr; }

 private:
  HWND window_;
  HDC dc_;
};

// An object selected into a device context, the one it replaced put back
// when this goes.
class selected_object {
 public:
  selected_object(HDC dc, HGDIOBJ object) : dc_(dc), old_(::SelectObject(dc, object)) {}
  ~selected_object() {
    if (old_ && old_ != HGDI_ERROR) ::SelectObject(dc_, old_);
  }
  selected_object(const selected_object&) = delete;
  selected_object& operator=(const selected_object&) = delete;

 private:
  HDC dc_;
  HGDIOBJ old_;
};

}  // namespace quenlow::win
