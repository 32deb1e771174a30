/*
 * Creates objects by progid inside the process: a lookup finds the registered factory, and its
 * outcome and error go back to the caller unchanged.
 */
#include "groupware/dispatch.h"

namespace quenlow::gw {

void InProcessActivator::Register(std::u16string progid, Factory factory) {
  // Registering a progid again replaces its earlier factory.
  factories_[std::move(progid)] = std::move(factory);
}

Outcome InProcessActivator::Create(std::u16string_view progid, DispatchPtr* out,
                                   CallError* error) {
  auto it = factories_.find(std::u16string(progid));
  if (it == factories_.end()) {
    *error = CallError{kCodeClassNotRegistered, {}};
    return Outcome::kFailed;
  }
  return it->second(out, error);
}

}  // namespace quenlow::gw
