// Renders a JSON:API document from a file through the real Outputter, the
// way `api` does with --json or --jq, so it can be timed as a whole process.
//
//   draxl-bench-output FILE [--json | --jq EXPR | --table]
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "lib/context/context.h"
#include "pkg/format/format.h"
#include "pkg/format/jsonapi.h"
#include "pkg/iostreams/iostreams.h"

using namespace draxl;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: draxl-bench-output FILE [--json | --jq EXPR | --table]\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "cannot open " << argv[1] << "\n";
    return 1;
  }
  std::string body;
  in.seekg(0, std::ios::end);
  body.resize(static_cast<size_t>(in.tellg()));
  in.seekg(0);
  in.read(body.data(), static_cast<std::streamsize>(body.size()));

  auto io = iostreams::System(context::Context::Background());
  if (!io) {
    std::cerr << io.error().Text() << "\n";
    return 1;
  }
  format::Outputter out(*io);
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--json") out.SetFormat(format::Format::JSON);
    if (a == "--table") out.SetFormat(format::Format::Table);
    if (a == "--jq" && i + 1 < argc) {
      out.SetFormat(format::Format::JSON);
      out.SetJQFilter(argv[++i]);
    }
  }
  auto d = format::NewJSONAPIDisplayer(std::move(body), {},
                                       out.RunsJQ() ? format::DecodeFor::JQ : format::DecodeFor::Display);
  if (!d) {
    std::cerr << d.error().Text() << "\n";
    return 1;
  }
  if (auto st = out.Display(*d); !st) {
    std::cerr << st.error().Text() << "\n";
    return 1;
  }
  return 0;
}
