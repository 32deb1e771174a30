// The Windows wire: objects created with CoCreateInstance and called through
// IDispatch, late-bound by name at every call.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include "groupware/com_raii.h"
#include "groupware/dispatch.h"

namespace quenlow::gw {

// The calling thread's single-threaded apartment for as long as this object
// lives. A thread that already has an apartment of another kind keeps it
// (ok() is false then, and nothing is undone on destruction).
class ComApartment {
 public:
  ComApartment();
  ~ComApartment();
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

  bool ok() const { return SUCCEEDED(hr_); }
  HRESULT result() const { return hr_; }

 private:
  HRESULT hr_;
};

// Creates objects by ProgID, in process or in a local server, whichever the
// registration offers.
class ComActivator : public Activator {
 public:
  Outcome Create(std::u16string_view progid, DispatchPtr* out,
                 CallError* error) override;
};

// A Dispatch calling through an IDispatch the caller already has; null for
// a null pointer.
DispatchPtr WrapIDispatch(com::com_ptr<IDispatch> object);

// The failure a failed IDispatch::Invoke stands for: the server's exception
// when it raised one, else the HRESULT itself. `info` keeps its strings,
// and frees them when it goes.
CallError CallErrorFromInvoke(HRESULT hr, com::unique_excepinfo& info);

}  // namespace quenlow::gw
