#include "clock.h"
#include "base/paths.h"
