// Lets the OpenAPI loader fetch the configured host's copy of the document
// through the API client and keep it in the profile's host cache.
#pragma once

namespace draxl::main {

void installHostedSchemaSource();

}  // namespace draxl::main
