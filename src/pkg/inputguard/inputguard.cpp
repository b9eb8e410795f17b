#include "pkg/inputguard/inputguard.h"

namespace draxl::inputguard {

errors::Status Validate(std::string_view) { return {}; }

}  // namespace draxl::inputguard
