#include "pkg/b/b.h"
#include "lib/c/c.h"
#include "lib/nothing/x.h"
