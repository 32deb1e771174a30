#include "groupware/com_backend.h"

#include <atomic>
#include <bit>
#include <cstddef>
#include <vector>

#include "groupware/lendable.h"

namespace quenlow::gw {
namespace {

using com::com_ptr;
using com::unique_bstr;
using com::unique_variant;

// What a server meant by a bare wCode, the way the OLE runtime turns one
// into an HRESULT (0x80040200 + wCode).
constexpr uint32_t kWCodeFirst = 0x80040200u;
constexpr uint32_t kWCodeLast = 0x8004FFFFu;

uint32_t CodeFromWCode(WORD wcode) {
  return wcode >= 0xFE00 ? kWCodeLast : kWCodeFirst + wcode;
}

// By-value strings repeat from call to call (a field's name goes out with
// every field), so their BSTRs are kept and handed out again instead of
// costing the heap twice a call. A server must not write into a by-value
// string; one that did would otherwise change every later call's text, so
// a kept string is compared with its text each time before it goes out.
// One set for the process, lent to a call for its whole length.
class KeptStrings {
 public:
  static constexpr size_t kSlots = 32;

  // A BSTR holding `text`, owned here; null when out of memory.
  BSTR Find(std::u16string_view text) {
    // The strings come back in the same order call after call, so the
    // search starts after the last one found.
    for (size_t n = 0; n < kSlots; ++n) {
      const size_t at = (last_ + 1 + n) % kSlots;
      Slot& slot = slots_[at];
      if (slot.bstr.get() && slot.text == text) {
        if (slot.bstr.view() != text) slot.bstr = unique_bstr(text);
        last_ = at;
        return slot.bstr.get();
      }
    }
    last_ = next_;
    next_ = (next_ + 1) % kSlots;
    Slot& slot = slots_[last_];
    slot.bstr = unique_bstr(text);
    slot.text.assign(text);
    return slot.bstr.get();
  }

 private:
  struct Slot {
    std::u16string text;
    unique_bstr bstr;
  };
  Slot slots_[kSlots];
  size_t next_ = 0;  // the slot a new string takes
  size_t last_ = kSlots - 1;
};
Lendable<KeptStrings> g_kept_strings;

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
  const auto kept_lease = g_kept_strings.TryLend();
  KeptStrings* kept = kept_lease.get();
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
        BSTR value = nullptr;
        if (arg.source) {
          const size_t units = arg.source->Units();
          strings[i] = unique_bstr::with_length(units);
          arg.source->Write(strings[i].buffer());
          value = strings[i].get();
        } else if (arg.type == WireArg::Type::kString && kept) {
          value = kept->Find(arg.text);
        } else {
          strings[i] = unique_bstr(arg.text);
          value = strings[i].get();
        }
        if (!value) {
          *error = CallError{static_cast<uint32_t>(E_OUTOFMEMORY), {}};
          return Outcome::kFailed;
        }
        if (arg.type == WireArg::Type::kString) {
          V_VT(&v) = VT_BSTR;
          V_BSTR(&v) = value;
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
  EXCEPINFO info{};
  UINT arg_error = 0;
  hr = object_->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, flags, &params,
                       out.get(), &info, &arg_error);
  // Failed or not, as the in-process backend does, a string comes back:
  // which calls' changes reach a variable is decided in one place,
  // ObjectRef. A long one goes to its source where it lies, and only from a
  // call that succeeded, the only kind whose changes ObjectRef keeps.
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i].type != WireArg::Type::kStringRef) continue;
    if (!args[i].source) {
      args[i].text.assign(strings[i].view());
    } else if (SUCCEEDED(hr)) {
      args[i].source->Returned(strings[i].view());
    }
  }
  if (FAILED(hr)) {
    *error = CallErrorFromInvoke(hr, info);
    return hr == DISP_E_UNKNOWNNAME ? Outcome::kUnknownName : Outcome::kFailed;
  }

  // Members of this model return objects or nothing; a value of any other
  // kind is no object to call on, which is what the caller finds out when it
  // tries.
  switch (out.vt()) {
    case VT_DISPATCH:
      *result = WrapIDispatch(com_ptr<IDispatch>::copy_from(V_DISPATCH(out.get())));
      break;
    case VT_UNKNOWN:
      if (IUnknown* unknown = V_UNKNOWN(out.get())) {
        if (com_ptr<IDispatch> object = com_ptr<IUnknown>::copy_from(unknown).try_query<IDispatch>()) {
          *result = WrapIDispatch(std::move(object));
        }
      }
      break;
    default:
      break;
  }
  return Outcome::kOk;
}

// A run is handed back sixteen objects a contact, but only a handful live at
// once. Their wrappers come from a small fixed pool, so that each costs no
// trip through the heap, which under Wine takes a lock both ways; when the
// pool is full the heap serves as usual.
class WrapperPool {
 public:
  static constexpr size_t kSlotSize = 64;

  void* Take(size_t bytes) {
    if (bytes > kSlotSize) return nullptr;
    uint64_t used = used_.load(std::memory_order_relaxed);
    while (~used != 0) {
      const int slot = std::countr_zero(~used);
      if (used_.compare_exchange_weak(used, used | (uint64_t{1} << slot),
                                      std::memory_order_acquire)) {
        return slots_[slot];
      }
    }
    return nullptr;
  }

  // False for memory that did not come from the pool.
  bool Give(void* p) {
    const auto at = reinterpret_cast<uintptr_t>(p);
    const auto first = reinterpret_cast<uintptr_t>(slots_);
    if (at < first || at >= first + sizeof slots_) return false;
    const size_t slot = (at - first) / kSlotSize;
    used_.fetch_and(~(uint64_t{1} << slot), std::memory_order_release);
    return true;
  }

 private:
  static constexpr size_t kSlots = 64;
  alignas(std::max_align_t) unsigned char slots_[kSlots][kSlotSize] = {};
  std::atomic<uint64_t> used_{0};
};
constinit WrapperPool g_wrapper_pool;

template <class T>
struct WrapperAllocator {
  using value_type = T;
  WrapperAllocator() = default;
  template <class U>
  WrapperAllocator(const WrapperAllocator<U>&) {}
  T* allocate(size_t n) {
    if (void* p = g_wrapper_pool.Take(n * sizeof(T))) return static_cast<T*>(p);
    return static_cast<T*>(::operator new(n * sizeof(T)));
  }
  void deallocate(T* p, size_t) {
    if (!g_wrapper_pool.Give(p)) ::operator delete(p);
  }
  template <class U>
  bool operator==(const WrapperAllocator<U>&) const { return true; }
};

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
  return std::allocate_shared<ComDispatch>(WrapperAllocator<ComDispatch>(), std::move(object));
}

CallError CallErrorFromInvoke(HRESULT hr, EXCEPINFO& info) {
  // The server's EXCEPINFO strings are ours to free whatever happens.
  if (hr != DISP_E_EXCEPTION) {
    unique_bstr::attach(info.bstrSource);
    unique_bstr::attach(info.bstrDescription);
    unique_bstr::attach(info.bstrHelpFile);
    info = EXCEPINFO{};
    return CallError{static_cast<uint32_t>(hr), {}};
  }
  if (info.pfnDeferredFillIn) {
    // A server may leave the details to be filled in only when wanted.
    info.pfnDeferredFillIn(&info);
    info.pfnDeferredFillIn = nullptr;
  }
  unique_bstr source = unique_bstr::attach(info.bstrSource);
  unique_bstr description = unique_bstr::attach(info.bstrDescription);
  unique_bstr help = unique_bstr::attach(info.bstrHelpFile);
  info.bstrSource = info.bstrDescription = info.bstrHelpFile = nullptr;

  CallError error;
  if (info.scode != 0) {
    error.code = static_cast<uint32_t>(info.scode);
  } else if (info.wCode != 0) {
    error.code = CodeFromWCode(info.wCode);
  } else {
    error.code = kCodeException;
  }
  error.description = std::u16string(description.view());
  return error;
}

}  // namespace quenlow::gw
