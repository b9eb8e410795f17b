// Component-schema references in JSON text, found with RE2.
#include <re2/re2.h>

#include "pkg/openapi/source.h"

namespace draxl::openapi::detail {

void ScanSchemaRefs(std::string_view text, std::vector<std::string>& names) {
  static const re2::RE2 re(R"re("\$ref"\s*:\s*"#/components/schemas/([^"]+)")re");
  re2::StringPiece in(text.data(), text.size());
  std::string name;
  while (re2::RE2::FindAndConsume(&in, re, &name)) names.push_back(name);
}

}  // namespace draxl::openapi::detail
