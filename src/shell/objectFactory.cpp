/*
 * Ties the drawer interface to the GDI class and the decoder interface to the FFmpeg class.
 */
#include "shell/objectFactory.h"

#include "playback/decoderFfmpeg.h"
#include "render/drawerGdi.h"

#include <new>

KOV_IDrawer* CreateDrawer() { return new (std::nothrow) KOV_CDrawerGdi(); }

KOV_IDecoder* CreateDecoder() { return new (std::nothrow) KOV_CDecoderFfmpeg(); }
