// One owner per kind of Windows handle, each a line below, after the
// pattern of the Windows Implementation Libraries' unique_any: the owner
// frees what it holds when it goes, whatever way the code leaves. Freeing
// never fails loudly (there is nothing a caller could do about it), so
// every owner here ignores what the free function says.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <utility>

namespace quenlow::win {

// What holds nothing: null for most kinds, INVALID_HANDLE_VALUE for files.
template <typename T>
struct NullIsEmpty {
  static T value() { return T{}; }
};
struct InvalidHandleIsEmpty {
  static HANDLE value() { return INVALID_HANDLE_VALUE; }
};

// Owns a T freed by calling a Close on it.
template <typename T, typename Close, typename Empty = NullIsEmpty<T>>
class unique_any {
 public:
  unique_any() = default;
  explicit unique_any(T value) : value_(value) {}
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
    if (old != Empty::value()) Close()(old);
  }
  T release() { return std::exchange(value_, Empty::value()); }
  T get() const { return value_; }
  explicit operator bool() const { return value_ != Empty::value(); }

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
