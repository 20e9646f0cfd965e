// The USB LED controller code names the detection log by this header; it is
// the library's own log.
#pragma once
#include "hallog.h"
