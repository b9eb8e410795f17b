// The user's local product files: the organization and workspace the
// current directory's configuration is bound to, and variable files
// (".vlvars" or JSON) turned into variables ready for upload.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/errors.h"

namespace draxl::vorlent {

// "no vorlent cloud/remote workspace configuration found"
extern const errors::Error ErrNoCloudConfig;

struct CloudConfig {
  std::string Organization;
  std::string Workspace;
};

struct ImportedVariable {
  std::string Key;
  std::string Value;
  std::string Category;  // "vorlent" from a file, "env" from the environment
  bool KDN = false;      // Value is an expression in JSON form
  bool Sensitive = false;
};

// Reads the ".vl" files directly inside root (not its subdirectories), in
// name order, and returns the first cloud or remote-backend workspace binding.
errors::Result<CloudConfig> FindCloudConfig(const std::string& root);

// The most a ".vl" file is read to: configuration code, written by people.
inline constexpr std::size_t kMaxConfigFileSize = std::size_t{4} << 20;
// The most a variable file is read to: values may be whole documents.
inline constexpr std::size_t kMaxVariableFileSize = std::size_t{256} << 20;

// Reads a ".vlvars" file, or a JSON object when the path ends in ".json".
// Variables come back sorted by key. Only regular files are read, up to
// kMaxVariableFileSize.
errors::Result<std::vector<ImportedVariable>> ParseVLVarsFile(const std::string& path);
// The same for content already read; `path` picks the syntax and names it.
errors::Result<std::vector<ImportedVariable>> ParseVLVars(std::string_view data, const std::string& path);

// Whether a variable name suggests a secret ("token", "password", ...).
bool LooksSensitive(std::string_view name);

}  // namespace draxl::vorlent
