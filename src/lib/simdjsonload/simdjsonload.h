// libsimdjson, loaded with dlopen on the first parse that uses it, so that
// runs that never do (--version, help, completion, small answers) load
// neither it nor the shared C++ runtime it needs. simdjson's header holds
// the parser's inline code; simdjsonload.cpp defines the only functions of
// the library that code calls, each forwarded to the loaded copy.
#pragma once

#include <string>

#include "lib/errors/errors.h"

namespace draxl::simdjsonload {

// Loads the library on the first call; later calls give the first answer.
// Nothing of simdjson may run before this succeeded.
errors::Status Load();

// The library's text for one of its error codes.
std::string ErrorText(int code);

}  // namespace draxl::simdjsonload
