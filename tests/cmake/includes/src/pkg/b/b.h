#pragma once
#include "lib/a/a.h"
