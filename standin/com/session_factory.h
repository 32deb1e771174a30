// The class object behind the ProgID, shared by the in-process DLL and the
// local server: each CreateInstance makes a new stand-in session.
#pragma once

#include <windows.h>
#include <objbase.h>

#include "groupware/com_raii.h"

namespace quenlow::standin::com {

// A new class object (one reference, the caller's); null when memory runs
// out.
gw::com::com_ptr<IClassFactory> NewSessionFactory();

// Class objects alive plus LockServer(TRUE) calls not yet undone.
long FactoryLocks();
// CreateInstance calls since the process started, failed ones included: a
// client that was refused has been served all the same.
long Activations();

}  // namespace quenlow::standin::com
