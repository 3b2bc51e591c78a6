#pragma once
// The factories that hide the concrete drawer, decoder and log player behind
// the interfaces the panels and dialogs use. Each returns an object the caller
// deletes through the interface, or null when memory ran out; an exception
// from the object's constructor reaches the caller. (The log player's factory,
// CreateLogPlayer, lives with the player because the card scan needs it too.)
#include "playback/decoderInterface.h"
#include "recording/logPlayerInterface.h"
#include "render/panelDrawerInterface.h"

KOV_IDrawer* CreateDrawer();
KOV_IDecoder* CreateDecoder();
