// A FreeImage bitmap owned by a test: released with FreeImage_Unload when the holder ends.
#pragma once

#include "core/image_io.h"

namespace testsupport {

struct BitmapHolder {
    FIBITMAP* bitmap;  // may be null
    explicit BitmapHolder(FIBITMAP* b) : bitmap(b) {}
    ~BitmapHolder() { BitmapDeleter()(bitmap); }
    BitmapHolder(const BitmapHolder&) = delete;
    BitmapHolder& operator=(const BitmapHolder&) = delete;
};

}  // namespace testsupport
