#include "groupware/com_backend.h"

#include <vector>

namespace quenlow::gw {
namespace {

using com::com_ptr;
using com::unique_bstr;
using com::unique_excepinfo;
using com::unique_variant;

// What a server meant by a bare wCode, the way the OLE runtime turns one
// into an HRESULT (0x80040200 + wCode).
constexpr uint32_t kWCodeFirst = 0x80040200u;
constexpr uint32_t kWCodeLast = 0x8004FFFFu;

uint32_t CodeFromWCode(WORD wcode) {
  return wcode >= 0xFE00 ? kWCodeLast : kWCodeFirst + wcode;
}

class ComDispatch final : public Dispatch {
 public:
  explicit ComDispatch(com_ptr<IDispatch> object) : object_(std::move(object)) {}

  Outcome Invoke(std::u16string_view member, CallKind kind, std::span<WireArg> args,
                 DispatchPtr* result, CallError* error) override;
  // A long text goes from the caller's bytes straight into its BSTR.
  bool TakesTextSources() const override { return true; }

 private:
  com_ptr<IDispatch> object_;
};

Outcome ComDispatch::Invoke(std::u16string_view member, CallKind kind,
                            std::span<WireArg> args, DispatchPtr* result,
                            CallError* error) {
  result->reset();

  // Looked up at every call, never cached: a server is free to hand out
  // different DISPIDs over time, and the one this program talks to logs
  // each name as it arrives.
  // The model's names fit on the stack; a longer one goes to the heap.
  char16_t short_name[64];
  std::u16string long_name;
  char16_t* name = short_name;
  if (member.size() < std::size(short_name)) {
    member.copy(short_name, member.size());
    short_name[member.size()] = u'\0';
  } else {
    long_name.assign(member);
    name = long_name.data();
  }
  LPOLESTR names[1] = {reinterpret_cast<LPOLESTR>(name)};
  DISPID dispid = DISPID_UNKNOWN;
  HRESULT hr = object_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &dispid);
  if (hr == DISP_E_UNKNOWNNAME) {
    *error = CallError{kCodeUnknownName, {}};
    return Outcome::kUnknownName;
  }
  if (FAILED(hr)) {
    *error = CallError{static_cast<uint32_t>(hr), {}};
    return Outcome::kFailed;
  }

  // By-reference strings point into these; they must outlive Invoke, and
  // whatever the server leaves in them is freed here. The model's members
  // take at most three arguments, which fit on the stack.
  constexpr size_t kOnStack = 4;
  unique_bstr stack_strings[kOnStack];
  VARIANTARG stack_wire[kOnStack];
  std::vector<unique_bstr> heap_strings;
  std::vector<VARIANTARG> heap_wire;
  unique_bstr* strings = stack_strings;
  VARIANTARG* wire = stack_wire;
  if (args.size() > kOnStack) {
    heap_strings.resize(args.size());
    heap_wire.resize(args.size());
    strings = heap_strings.data();
    wire = heap_wire.data();
  }
  for (size_t i = 0; i < args.size(); ++i) {
    const WireArg& arg = args[i];
    // IDispatch wants the arguments last to first.
    VARIANTARG& v = wire[args.size() - 1 - i];
    ::VariantInit(&v);
    switch (arg.type) {
      case WireArg::Type::kInt:
        V_VT(&v) = VT_I4;
        V_I4(&v) = arg.number;
        break;
      case WireArg::Type::kString:
      case WireArg::Type::kStringRef:
        // An empty string still goes out as a (zero-length) BSTR, never as
        // VT_EMPTY: servers tell a missing argument from an empty one.
        if (arg.source) {
          strings[i] = com::make_bstr_of_length(arg.source->Units());
          arg.source->Write(com::BstrBuffer(strings[i].get()));
        } else {
          strings[i] = com::make_bstr(arg.text);
        }
        if (!strings[i]) {
          *error = CallError{static_cast<uint32_t>(E_OUTOFMEMORY), {}};
          return Outcome::kFailed;
        }
        if (arg.type == WireArg::Type::kString) {
          V_VT(&v) = VT_BSTR;
          V_BSTR(&v) = strings[i].get();
        } else {
          V_VT(&v) = VT_BSTR | VT_BYREF;
          V_BSTRREF(&v) = strings[i].addressof();
        }
        break;
    }
  }

  DISPPARAMS params{};
  params.rgvarg = args.empty() ? nullptr : wire;
  params.cArgs = static_cast<UINT>(args.size());
  const WORD flags = kind == CallKind::kRead
                         ? static_cast<WORD>(DISPATCH_METHOD | DISPATCH_PROPERTYGET)
                         : static_cast<WORD>(DISPATCH_METHOD);
  unique_variant out;
  unique_excepinfo info;
  UINT arg_error = 0;
  hr = object_->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, flags, &params,
                       out.put(), info.put(), &arg_error);
  // Failed or not, as the in-process backend does, a string comes back:
  // which calls' changes reach a variable is decided in one place,
  // ObjectRef. A long one goes to its source where it lies, and only from a
  // call that succeeded, the only kind whose changes ObjectRef keeps.
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i].type != WireArg::Type::kStringRef) continue;
    if (!args[i].source) {
      args[i].text.assign(com::BstrView(strings[i].get()));
    } else if (SUCCEEDED(hr)) {
      args[i].source->Returned(com::BstrView(strings[i].get()));
    }
  }
  if (FAILED(hr)) {
    *error = CallErrorFromInvoke(hr, info);
    return hr == DISP_E_UNKNOWNNAME ? Outcome::kUnknownName : Outcome::kFailed;
  }

  // Members of this model return objects or nothing; a value of any other
  // kind is no object to call on, which is what the caller finds out when it
  // tries.
  switch (V_VT(&out.get())) {
    case VT_DISPATCH:
      *result = WrapIDispatch(com::copy_from(V_DISPATCH(&out.get())));
      break;
    case VT_UNKNOWN:
      if (IUnknown* unknown = V_UNKNOWN(&out.get())) {
        if (com_ptr<IDispatch> object = com::try_query<IDispatch>(com::copy_from(unknown))) {
          *result = WrapIDispatch(std::move(object));
        }
      }
      break;
    default:
      break;
  }
  return Outcome::kOk;
}

}  // namespace

ComApartment::ComApartment()
    : hr_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}

ComApartment::~ComApartment() {
  // S_FALSE (already initialised the same way) counts too: every successful
  // CoInitializeEx needs its own CoUninitialize.
  if (SUCCEEDED(hr_)) ::CoUninitialize();
}

Outcome ComActivator::Create(std::u16string_view progid, DispatchPtr* out,
                             CallError* error) {
  out->reset();
  std::u16string name(progid);
  CLSID clsid{};
  HRESULT hr = ::CLSIDFromProgID(reinterpret_cast<LPCOLESTR>(name.c_str()), &clsid);
  if (FAILED(hr)) {
    *error = CallError{static_cast<uint32_t>(hr), {}};
    return Outcome::kFailed;
  }
  com_ptr<IDispatch> object;
  hr = ::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                          IID_IDispatch, object.put_void());
  if (FAILED(hr)) {
    *error = CallError{static_cast<uint32_t>(hr), {}};
    return Outcome::kFailed;
  }
  *out = WrapIDispatch(std::move(object));
  return Outcome::kOk;
}

DispatchPtr WrapIDispatch(com_ptr<IDispatch> object) {
  if (!object) return nullptr;
  return std::make_shared<ComDispatch>(std::move(object));
}

CallError CallErrorFromInvoke(HRESULT hr, unique_excepinfo& info) {
  if (hr != DISP_E_EXCEPTION) return CallError{static_cast<uint32_t>(hr), {}};
  EXCEPINFO* e = info.addressof();
  if (e->pfnDeferredFillIn) {
    // A server may leave the details to be filled in only when wanted.
    e->pfnDeferredFillIn(e);
    e->pfnDeferredFillIn = nullptr;
  }
  CallError error;
  if (e->scode != 0) {
    error.code = static_cast<uint32_t>(e->scode);
  } else if (e->wCode != 0) {
    error.code = CodeFromWCode(e->wCode);
  } else {
    error.code = kCodeException;
  }
  error.description = std::u16string(com::BstrView(e->bstrDescription));
  return error;
}

}  // namespace quenlow::gw
