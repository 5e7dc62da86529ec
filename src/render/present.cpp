/*
 * Fits the 4:3 picture into a window with integer arithmetic, by a whole factor if asked for and
 * at least 1, else by filling the tighter side.
 */
#include "render/present.h"

#include <algorithm>

#include "render/render.h"

Box letterbox(int window_width, int window_height, Scaling scaling)
{
    if (window_width <= 0 || window_height <= 0)
        return {0, 0, 0, 0};
    int width = 0, height = 0;
    const int whole = std::min(window_width / kPictureWidth, window_height / kPictureHeight);
    if (scaling == Scaling::WholeNumber && whole >= 1) {
        width = whole * kPictureWidth;
        height = whole * kPictureHeight;
    } else if (static_cast<long long>(window_width) * kPictureHeight <=
               static_cast<long long>(window_height) * kPictureWidth) {
        // Narrower than the picture's shape: full width, bars above and below.
        width = window_width;
        // Adding half the divisor rounds to the nearest: a width of 1001 gives 750.75, so 751.
        height = static_cast<int>((2LL * window_width * kPictureHeight + kPictureWidth) / (2LL * kPictureWidth));
    } else {
        height = window_height;
        width = static_cast<int>((2LL * window_height * kPictureWidth + kPictureHeight) / (2LL * kPictureHeight));
    }
    // When the spare pixels are odd in number, the extra one falls at the right or top.
    return {(window_width - width) / 2, (window_height - height) / 2, width, height};
}
