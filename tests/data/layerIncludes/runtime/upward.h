#pragma once
#include "platform/upward.h"
#include <vector>
