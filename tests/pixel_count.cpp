// Counts the pixels of a PNG whose channels all lie in given ranges, for the
// end-to-end scripts' screenshots:
//   pixel_count IMAGE RMIN RMAX GMIN GMAX BMIN BMAX [WxH+X+Y]
#include <cstdio>
#include <cstdlib>

#include "png_io.h"

int main(int argc, char** argv)
{
    if (argc != 8 && argc != 9) {
        std::fprintf(stderr, "usage: pixel_count IMAGE RMIN RMAX GMIN GMAX BMIN BMAX [WxH+X+Y]\n");
        return 2;
    }
    const Image image = read_png(argv[1]);
    if (image.width == 0) {
        std::fprintf(stderr, "pixel_count: cannot read %s\n", argv[1]);
        return 2;
    }
    int range[6];
    for (int i = 0; i < 6; ++i)
        range[i] = std::atoi(argv[2 + i]);
    int w = image.width, h = image.height, x0 = 0, y0 = 0;
    if (argc == 9 && std::sscanf(argv[8], "%dx%d+%d+%d", &w, &h, &x0, &y0) != 4) {
        std::fprintf(stderr, "pixel_count: bad crop %s\n", argv[8]);
        return 2;
    }
    long count = 0;
    for (int y = y0; y < y0 + h && y < image.height; ++y)
        for (int x = x0; x < x0 + w && x < image.width; ++x) {
            const unsigned char* p = &image.rgb[(static_cast<std::size_t>(y) * image.width + x) * 3];
            bool inside = true;
            for (int k = 0; k < 3; ++k)
                inside = inside && p[k] >= range[2 * k] && p[k] <= range[2 * k + 1];
            count += inside;
        }
    std::printf("%ld\n", count);
    return 0;
}
