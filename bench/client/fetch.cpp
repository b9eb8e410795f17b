// Fetches pages 1..N of a collection (PATH: an address or a path under the API
// base) through draxl's API client, one after
// another, the way following next links does.
#include <cstdlib>
#include <iostream>
#include <string>

#include "lib/context/context.h"
#include "pkg/client/client.h"

int main(int argc, char** argv) {
  if (argc != 6) {
    std::cerr << "usage: bench-client-fetch BASE_URL TOKEN PATH PAGES PAGE_SIZE\n";
    return 2;
  }
  using namespace draxl;
  auto ctx = context::Context::Background();
  auto c = client::New(ctx, argv[1], argv[2], {{"User-Agent", "draxl-bench"}});
  if (!c) {
    std::cerr << c.error().Text() << "\n";
    return 1;
  }
  int pages = std::atoi(argv[4]);
  std::size_t bytes = 0;
  for (int p = 1; p <= pages; ++p) {
    std::string path = std::string(argv[3]) + "?page%5Bnumber%5D=" + std::to_string(p) + "&page%5Bsize%5D=" + argv[5];
    auto u = client::ResolveURL(path, (*c)->BaseURL());
    if (!u) return 1;
    auto r = (*c)->Do(ctx, client::Request{"GET", *u, {}, ""});
    if (!r) {
      std::cerr << r.error().Text() << "\n";
      return 1;
    }
    bytes += r->Body.size();
  }
  std::cout << bytes << "\n";
  return 0;
}
