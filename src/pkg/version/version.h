// The program's version text and build information.
#pragma once

#include <string>
#include <string_view>

namespace draxl::version {

// The version text: "v" and the canonical form of the compiled-in release
// ("v0.4.0-beta"), or the release text unchanged when it is no semantic version.
const std::string& Version();

// The canonical semantic-version text of `release` with a leading "v", or
// nothing when it does not parse.
std::string Canonical(std::string_view release);

// Operating system and processor architecture the program was built for, in
// the names the version service and telemetry use ("linux", "amd64").
std::string OS();
std::string Arch();

}  // namespace draxl::version
