// Serves gw::Dispatch objects over IDispatch, so what the stand-in offers in
// process can be reached by any COM client, this program's own included.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include "groupware/com_raii.h"
#include "groupware/dispatch.h"

namespace quenlow::standin::com {

// A new IDispatch for the object (one reference, the caller's); null for a
// null object or when memory runs out.
gw::com::com_ptr<IDispatch> ExposeDispatch(gw::DispatchPtr object);

// How many exposed objects are alive, for DllCanUnloadNow.
long LiveObjects();

}  // namespace quenlow::standin::com
