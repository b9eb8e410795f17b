#pragma once
#include "lib/c/c.h"
