// The built-in copy of the document, linked into the binary at build time.
#include "lib/strfmt/strfmt.h"
#include "pkg/openapi/openapi.h"

#ifndef DRAXL_OPENAPI_JSON
#error "DRAXL_OPENAPI_JSON must name the document to embed"
#endif

// Puts the file named by DRAXL_OPENAPI_JSON in a read-only section between two labels and adds one
// zero byte after the end label, so the bytes are terminated but the zero byte is not part of the
// range.
__asm__(
    ".section .rodata.draxl_openapi,\"a\",@progbits\n"
    ".balign 16\n"
    "draxl_openapi_json_begin:\n"
    ".incbin \"" DRAXL_OPENAPI_JSON "\"\n"
    "draxl_openapi_json_end:\n"
    ".byte 0\n"
    ".previous\n");

extern "C" const char draxl_openapi_json_begin[] __asm__("draxl_openapi_json_begin");
extern "C" const char draxl_openapi_json_end[] __asm__("draxl_openapi_json_end");

namespace draxl::openapi {

std::string_view EmbeddedDocument() {
  // The length is the distance between the labels: a 1000-byte file gives 1000, without the
  // trailing zero byte.
  return std::string_view(draxl_openapi_json_begin,
                          static_cast<std::size_t>(draxl_openapi_json_end - draxl_openapi_json_begin));
}

std::shared_ptr<const Schema> LoadEmbeddedSchema() {
  auto s = NewFromData(EmbeddedDocument());
  if (!s) errors::ProgrammingError(strfmt::Sprintf("failed to load embedded OpenAPI spec: %v (this is always a bug)", s.error()));
  return *s;
}

}  // namespace draxl::openapi
