// Reading and writing whole files in tests.
#pragma once

#include <filesystem>
#include <string>

namespace draxl::testing {

// The whole content of a file; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& p);

// Replaces the content of a file, creating it and its missing folders.
void WriteFile(const std::filesystem::path& p, const std::string& content);

// The permission bits of a file (symbolic links followed); 0 when it cannot
// be looked at.
unsigned ModeOf(const std::filesystem::path& p);

}  // namespace draxl::testing
