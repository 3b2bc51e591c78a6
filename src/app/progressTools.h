#pragma once
// The tool dialogs this build has: the progress dialog of the scans.
#include "shell/mainTools.h"

#include <memory>

KOV_IMainTools* CreateMainTools();
