// The pages of --all: reading one page and merging the records of all.
// Apart from runapi.h so that its includers need not compile the JSON library.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/api/runapi.h"
#include "lib/errors/errors.h"
#include "lib/jsonenc/jsonenc.h"

namespace draxl::commands::api {

struct PaginationPayload {
  std::optional<jsonenc::Value> Data;  // absent when `data` is not an array
  std::optional<URL> Next;
};
errors::Result<PaginationPayload> parsePaginationPayload(std::string_view body, const URL& base);
// The first page with every record.
jsonenc::Value mergePaginatedBody(jsonenc::Value first, jsonenc::Value records);

}  // namespace draxl::commands::api
