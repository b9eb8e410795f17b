#include "pkg/d/d.h"
  #  include "lib/c/c.h"  // spaced
#include <vector>
