#include "standin/com/session_factory.h"

#include <atomic>
#include <new>

#include "standin/com/dispatch_server.h"
#include "standin/standin.h"

namespace quenlow::standin::com {
namespace {

using gw::com::com_ptr;

std::atomic<long> g_locks{0};
std::atomic<long> g_activations{0};

class SessionFactory final : public gw::com::ComObject<IClassFactory> {
 public:
  SessionFactory() { ++g_locks; }
  ~SessionFactory() { --g_locks; }

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid,
                                           void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    // Counted once the outcome is settled: a server that sees an activation
    // and no live object knows the client has come and gone.
    struct Count {
      ~Count() { ++g_activations; }
    } count;
    try {
      gw::DispatchPtr session;
      gw::CallError error;
      if (CreateSession(&session, &error) != gw::Outcome::kOk) {
        // The `create` fault plays an uninstalled client, which COM reports
        // exactly so.
        if (error.code == gw::kCodeClassNotRegistered) return REGDB_E_CLASSNOTREG;
        const HRESULT hr = static_cast<HRESULT>(error.code);
        return FAILED(hr) ? hr : E_FAIL;
      }
      com_ptr<IDispatch> object = ExposeDispatch(std::move(session));
      if (!object) return E_OUTOFMEMORY;
      return object->QueryInterface(riid, out);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    } catch (...) {
      return E_UNEXPECTED;
    }
  }

  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    if (lock) {
      ++g_locks;
    } else {
      --g_locks;
    }
    return S_OK;
  }

 private:
};

}  // namespace

com_ptr<IClassFactory> NewSessionFactory() {
  return com_ptr<IClassFactory>(new (std::nothrow) SessionFactory);
}

long FactoryLocks() { return g_locks.load(); }

long Activations() { return g_activations.load(); }

}  // namespace quenlow::standin::com
