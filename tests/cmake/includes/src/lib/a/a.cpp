#include "lib/a/a.h"
#include "pkg/b/b.h"
