// The pages of --all: reading one page and merging the records of all.
// Apart from runapi.h so that its includers need not compile the JSON library.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/api/runapi.h"
#include "lib/errors/errors.h"

namespace draxl::commands::api {

struct PaginationPayload {
  std::optional<nlohmann::json> Data;  // absent when `data` is not an array
  std::optional<URL> Next;
};
errors::Result<PaginationPayload> parsePaginationPayload(std::string_view body, const URL& base);
errors::Result<std::string> mergePaginatedBody(nlohmann::json first, nlohmann::json records);

}  // namespace draxl::commands::api
