#include "standin/com/dispatch_server.h"

#include <atomic>
#include <new>
#include <string>
#include <vector>

#include "platform/codepage.h"

namespace quenlow::standin::com {
namespace {

using gw::com::BstrView;
using gw::com::com_ptr;
using gw::com::make_bstr;

std::atomic<long> g_live_objects{0};

// Source named in every exception this server raises, as COM servers
// conventionally give their ProgID.
constexpr char16_t kSource[] = u"OrdaneGroupWareSession";

HRESULT RaiseException(EXCEPINFO* info, uint32_t code, std::u16string_view description) {
  // A failure must look like one to the client, whatever code it came with.
  HRESULT scode = static_cast<HRESULT>(code);
  if (SUCCEEDED(scode)) scode = E_FAIL;
  if (!info) return scode;
  *info = EXCEPINFO{};
  info->scode = scode;
  info->bstrSource = make_bstr(kSource).release();
  info->bstrDescription = make_bstr(description).release();
  return DISP_E_EXCEPTION;
}

// A stand-in object reached over IDispatch. Each distinct spelling of a name
// gets its own DISPID, so the object sees names exactly as the client sent
// them, which is what its journal records.
class DispatchObject final : public gw::com::ComObject<IDispatch> {
 public:
  explicit DispatchObject(gw::DispatchPtr target) : target_(std::move(target)) {
    ++g_live_objects;
  }
  ~DispatchObject() { --g_live_objects; }

  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;  // late-bound only: the model has no type library
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info) *info = nullptr;
    return DISP_E_BADINDEX;
  }

  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count,
                                          LCID, DISPID* ids) override;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID, WORD flags,
                                   DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO* info, UINT* arg_error) override;

 private:
  HRESULT InvokeTarget(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result,
                       EXCEPINFO* info, UINT* arg_error);

  gw::DispatchPtr target_;
  std::vector<std::u16string> names_;  // DISPID n is names_[n - 1]
};

HRESULT DispatchObject::GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID,
                                      DISPID* ids) {
  if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  if (!names || !ids || count == 0 || !names[0]) return E_INVALIDARG;
  try {
    // Whether the member exists is only known when it is called; an
    // unknown one fails then, with DISP_E_UNKNOWNNAME all the same.
    std::u16string_view name(reinterpret_cast<const char16_t*>(names[0]));
    DISPID id = 0;
    for (size_t i = 0; i < names_.size(); ++i) {
      if (names_[i] == name) {
        id = static_cast<DISPID>(i + 1);
        break;
      }
    }
    if (id == 0) {
      names_.emplace_back(name);
      id = static_cast<DISPID>(names_.size());
    }
    ids[0] = id;
  } catch (...) {
    ids[0] = DISPID_UNKNOWN;
    return E_OUTOFMEMORY;
  }
  // No member takes named arguments.
  if (count > 1) {
    for (UINT i = 1; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
  }
  return S_OK;
}

HRESULT DispatchObject::Invoke(DISPID id, REFIID riid, LCID, WORD flags,
                               DISPPARAMS* params, VARIANT* result, EXCEPINFO* info,
                               UINT* arg_error) {
  if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  if (result) ::VariantInit(result);
  // Nothing thrown may reach the caller: COM has no idea of C++ exceptions.
  try {
    return InvokeTarget(id, flags, params, result, info, arg_error);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (const std::exception& e) {
    return RaiseException(info, static_cast<uint32_t>(E_UNEXPECTED), AnsiToWide(e.what()));
  } catch (...) {
    return E_UNEXPECTED;
  }
}

HRESULT DispatchObject::InvokeTarget(DISPID id, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* info, UINT* arg_error) {
  if (id < 1 || static_cast<size_t>(id) > names_.size()) return DISP_E_MEMBERNOTFOUND;
  if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) return DISP_E_MEMBERNOTFOUND;
  if (!(flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET))) return E_INVALIDARG;
  const gw::CallKind kind =
      (flags & DISPATCH_PROPERTYGET) ? gw::CallKind::kRead : gw::CallKind::kCall;

  const UINT count = params ? params->cArgs : 0;
  if (params && params->cNamedArgs != 0) return DISP_E_NONAMEDARGS;
  if (count > 0 && !params->rgvarg) return E_INVALIDARG;

  std::vector<gw::WireArg> args(count);
  std::vector<BSTR*> refs(count, nullptr);
  for (UINT i = 0; i < count; ++i) {
    // rgvarg holds the arguments last to first.
    const UINT slot = count - 1 - i;
    VARIANTARG* v = &params->rgvarg[slot];
    // A VARIANT passed by reference is the caller's variable as much as a
    // BSTR passed by reference is: whatever it holds goes back into it.
    const bool in_variant_ref = V_VT(v) == (VT_VARIANT | VT_BYREF) && V_VARIANTREF(v);
    if (in_variant_ref) v = V_VARIANTREF(v);
    gw::WireArg& arg = args[i];
    switch (V_VT(v)) {
      case VT_BSTR:
        arg.type = in_variant_ref ? gw::WireArg::Type::kStringRef : gw::WireArg::Type::kString;
        arg.text = BstrView(V_BSTR(v));
        if (in_variant_ref) refs[i] = &V_BSTR(v);
        break;
      case VT_BSTR | VT_BYREF:
        if (!V_BSTRREF(v)) return E_INVALIDARG;
        arg.type = gw::WireArg::Type::kStringRef;
        arg.text = BstrView(*V_BSTRREF(v));
        refs[i] = V_BSTRREF(v);
        break;
      case VT_I4:
        arg.type = gw::WireArg::Type::kInt;
        arg.number = V_I4(v);
        break;
      case VT_I2:
      case VT_UI1:
      case VT_UI2:
      case VT_INT:
        arg.type = gw::WireArg::Type::kInt;
        arg.number = V_VT(v) == VT_I2    ? V_I2(v)
                     : V_VT(v) == VT_UI1 ? V_UI1(v)
                     : V_VT(v) == VT_UI2 ? V_UI2(v)
                                         : V_INT(v);
        break;
      default:
        // Strict on purpose: a client sending, say, VT_EMPTY where a string
        // belongs has a bug the real server would not forgive either.
        if (arg_error) *arg_error = slot;
        return DISP_E_TYPEMISMATCH;
    }
  }

  gw::DispatchPtr returned;
  gw::CallError error;
  const std::u16string& name = names_[static_cast<size_t>(id) - 1];
  const gw::Outcome outcome = target_->Invoke(name, kind, args, &returned, &error);
  if (outcome == gw::Outcome::kUnknownName) return DISP_E_UNKNOWNNAME;
  // A call turned away goes back as the bare code, as from a server that
  // is busy, and so does a reply that was lost: no exception, and nothing
  // written into the caller's variables.
  if (outcome == gw::Outcome::kFailed &&
      (error.code == gw::kCodeRetryLater || error.code == gw::kCodeCallFailed)) {
    return static_cast<HRESULT>(error.code);
  }

  // Whatever the server left in a by-reference string lands in the caller's
  // variable, failed call or not, as with any in-process server: keeping it
  // only from a successful call is the client's part.
  for (UINT i = 0; i < count; ++i) {
    if (!refs[i] || BstrView(*refs[i]) == args[i].text) continue;
    if (!::SysReAllocStringLen(refs[i], reinterpret_cast<const OLECHAR*>(args[i].text.data()),
                               static_cast<UINT>(args[i].text.size()))) {
      return E_OUTOFMEMORY;
    }
  }
  if (outcome == gw::Outcome::kFailed) {
    return RaiseException(info, error.code, error.description);
  }
  if (result && returned) {
    com_ptr<IDispatch> object = ExposeDispatch(std::move(returned));
    if (!object) return E_OUTOFMEMORY;
    V_VT(result) = VT_DISPATCH;
    V_DISPATCH(result) = object.release();
  }
  return S_OK;
}

}  // namespace

com_ptr<IDispatch> ExposeDispatch(gw::DispatchPtr object) {
  if (!object) return nullptr;
  auto* raw = new (std::nothrow) DispatchObject(std::move(object));
  return com_ptr<IDispatch>(raw);
}

long LiveObjects() { return g_live_objects.load(); }

}  // namespace quenlow::standin::com
