// The resource kinds the program knows by name: how users call them, what
// their identifiers look like, where they live in the API and which
// attributes matter most when one is shown.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace draxl::resource {

struct ResourceType {
  std::string Name;                  // canonical plural, also the JSON:API type
  std::vector<std::string> Aliases;  // other accepted names
  std::string IDPrefix;              // empty when identifiers have no prefix
  std::string GetPath;               // with "{id}"; empty when not fetchable
  std::string ListPath;              // may hold "{organization_name}"; empty when not listable
  std::string CreatePath;            // may hold "{organization_name}"; empty when not creatable
  bool Resolvable = false;           // a name may stand in for the identifier
  std::vector<std::string> DefaultFields;  // attribute keys shown first, in order
  std::vector<std::string> ExcludeFields;  // attribute keys never shown (with sub-keys)
};

// Every entry in registry order (the order matters for prefix search and
// name ties).
std::span<const ResourceType> All();

// Case-insensitive lookup by name, then alias, entry by entry.
std::optional<ResourceType> ByName(std::string_view name);

// Same as ByName without copying; nullptr when unknown.
const ResourceType* Find(std::string_view name);

// Entry names, sorted ascending.
std::vector<std::string> Names();

// Every name and alias, sorted ascending.
std::vector<std::string> CompletionNames();

// Names and aliases of the entries that can be created, sorted ascending.
std::vector<std::string> CreatableNames();

}  // namespace draxl::resource
