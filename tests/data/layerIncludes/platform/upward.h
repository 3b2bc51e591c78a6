#pragma once
#include "runtime/upward.h"
