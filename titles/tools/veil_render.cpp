// veil_render: renders a title description (XML) at a given time into a PNG of the title's size.
// Usage: veil_render DESCRIPTION.xml OUT.png [--time T] [--mask M] [--pictures FOLDER] [--fill AARRGGBB]
// Pictures are looked up in FOLDER (default: the description's folder). The background is the
// description's colour, else the fill (default transparent).
#include "grFontManager.h"
#include "grPicture.h"
#include "grPictureProvider.h"
#include "grVeil.h"
#include "yBoot.h"
#include "yFSPath.h"
#include "yRecord.h"
#include "yXML.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

int usage(const char* program)
{
    std::fprintf(stderr,
                 "usage: %s DESCRIPTION.xml OUT.png [--time T] [--mask M] [--pictures FOLDER] [--fill AARRGGBB]\n",
                 program);
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return usage(argv[0]);
    const char* in = argv[1];
    const char* out = argv[2];
    long long time = 0;
    unsigned long mask = grVeil::kLayerStatic | grVeil::kLayerCrawl;
    const char* pictures = nullptr;
    yColor fill(0, 0, 0, 0);
    for (int i = 3; i < argc; ++i) {
        if (i + 1 >= argc)
            return usage(argv[0]);
        const char* value = argv[++i];
        char* end = nullptr;
        if (!std::strcmp(argv[i - 1], "--time"))
            time = std::strtoll(value, &end, 10);
        else if (!std::strcmp(argv[i - 1], "--mask"))
            mask = std::strtoul(value, &end, 0);
        else if (!std::strcmp(argv[i - 1], "--fill"))
            fill.SetARGB(static_cast<uint32_t>(std::strtoul(value, &end, 16)));
        else if (!std::strcmp(argv[i - 1], "--pictures"))
            pictures = value;
        else
            return usage(argv[0]);
        if (end && *end)
            return usage(argv[0]);
    }

    yBoot::Startup();   // key names of the title elements, fonts
    int status = 1;
    {
        yRecord description;
        if (yXML::ParseFile(yXML::kAttributes, &description, in) != 0) {
            std::fprintf(stderr, "cannot read the title description %s\n", in);
        } else {
            const long width = description.AsInt32('wdth', 0), height = description.AsInt32('hght', 0);
            if (width <= 0 || height <= 0 || width > 16384 || height > 16384) {
                std::fprintf(stderr, "the title needs a width and a height (1 to 16384), got %ld x %ld\n", width,
                             height);
            } else {
                yFSPath folder(in);
                folder.GoParent();
                grPathPictureProvider provider(pictures ? pictures : (folder.IsEmpty() ? "." : folder.CString()));
                grFontManager fonts;
                grVeil veil(fonts, description);
                std::vector<uint32_t> pixels(static_cast<size_t>(width * height));
                const long err = veil.BuildToBuffer(pixels.data(), yRect(width, height), width * 4, &provider,
                                                    static_cast<uint32_t>(mask), time, &fill);
                grPicture picture;
                if (err != 0)
                    std::fprintf(stderr, "cannot render the title (%ld)\n", err);
                else if (picture.Create(width, height, width * 4, pixels.data()) != 0 || picture.WriteToFile(out) != 0)
                    std::fprintf(stderr, "cannot write %s\n", out);
                else
                    status = 0;
            }
        }
    }
    yBoot::Shutdown();
    return status;
}
