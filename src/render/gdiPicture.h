// A picture the drawer makes: its own pixel memory in the Windows layout with a
// platform Canvas around it, made empty or from decoded PNG and bitmap files.
#pragma once

#include "platform/canvas.h"
#include "platform/pngImage.h"
#include "platform/sharedMemory.h"
#include "render/panelDrawerInterface.h"

#include <cstdlib>
#include <memory>

// Pixel memory comes from calloc: a large block is fresh pages that are zero
// already, so a picture costs no clearing until it is drawn on. The panels'
// back buffers, made at start-up and mostly drawn later, were a tenth of a
// second of clearing before the first paint.
struct PixelMemoryFree {
    void operator()(unsigned char* bytes) const { std::free(bytes); }
};

// Owner record of a picture made by KOV_CDrawerGdi: the pixel memory and its canvas.
struct _KOV_SPicHandleGdi : _KOV_SPicHandle {
    virtual ~_KOV_SPicHandleGdi();
    std::unique_ptr<unsigned char, PixelMemoryFree> memory;
    std::unique_ptr<plat::SharedMemory> sharedMemory;  // instead of memory: the window picture
    std::unique_ptr<plat::Canvas> ownCanvas;
};

using GdiPicture = std::unique_ptr<_KOV_SPicHandleGdi>;

// What a picture is made as: 24-bit B,G,R rows; 32-bit B,G,R,A rows; the
// drawer's own surface layout (its default kind: frame buffers and the window
// picture). Any other request is made as Bgr24.
enum class PictureRequest { Bgr24 = 1, Bgra = 2, Surface = 6 };

// Where a picture's pixels live: the process's own memory, or memory the X
// server reads the window's changed parts from without a copy (the window
// picture; own memory when the system gives none).
enum class PictureMemory { Own, Shared };

// A zero-filled picture; null when the size is not positive or memory is short.
GdiPicture MakePicture(int width, int height, PictureRequest request, bool topDown,
                       PictureMemory where = PictureMemory::Own);
// A picture holding a decoded PNG (32-bit when it has an alpha channel);
// DRAW_ERR_PICTURE when it cannot be made.
GdiPicture PictureFromPng(const plat::DecodedPng& png);
// A picture from the bytes of a 24-bit Windows bitmap file; DRAW_ERR_PICTURE
// when the file is of another kind, short, or its pixels do not fit.
GdiPicture PictureFromBitmapFile(const void* data, int size);
