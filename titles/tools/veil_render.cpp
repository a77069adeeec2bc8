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
#include "yToolArgs.h"
#include "yXML.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Turns a title description into a picture file: it reads the arguments, parses the XML, lets
// grVeil draw into a pixel buffer and writes that buffer out through grPicture. Arguments are
// checked before the startup, so a usage error does no rendering work. Each later step runs only
// if the one before it succeeded, and failures are reported on stderr with exit code 1.
int main(int argc, char** argv)
{
    yToolArgs args(argc, argv, "DESCRIPTION.xml OUT.png [--time T] [--mask M] [--pictures FOLDER] [--fill AARRGGBB]");
    std::string in, out, pictures_folder;
    long long time = 0;
    unsigned long mask = grVeil::kLayerStatic | grVeil::kLayerCrawl;
    yColor fill(0, 0, 0, 0);
    std::string fill_text, mask_text;
    for (std::string value; args.Next();) {
        if (args.Option("--time", time, 0, (1ll << 40)) || args.Option("--pictures", pictures_folder) ||
            args.Option("--fill", fill_text) || args.Option("--mask", mask_text))
            continue;
        // The first plain value is the description and the second the output. Once the output is
        // set, a further one is refused.
        if (!args.Positional(value) || !out.empty())
            args.Unknown();
        (in.empty() ? in : out) = value;
    }
    if (out.empty())
        args.Usage("a description and a picture to write are needed");
    char* end = nullptr;
    if (!fill_text.empty()) {
        // strtoul leaves end at the first character it could not use, so anything but the final
        // zero means a malformed value. FF203060 is opaque with red 20, green 30 and blue 60.
        fill.SetARGB(static_cast<uint32_t>(std::strtoul(fill_text.c_str(), &end, 16)));
        if (*end)
            args.Usage("--fill wants AARRGGBB in hex, not \"%s\"", fill_text.c_str());
    }
    if (!mask_text.empty()) {
        // Base 0 accepts decimal as well as hex with 0x, so 16 and 0x10 are the same mask.
        mask = std::strtoul(mask_text.c_str(), &end, 0);
        if (*end)
            args.Usage("--mask wants a number, not \"%s\"", mask_text.c_str());
    }
    const char* pictures = pictures_folder.empty() ? nullptr : pictures_folder.c_str();

    yBoot::Startup();   // key names of the title elements, fonts
    int status = 1;
    {
        // The inner block destroys the record, the fonts and the pictures before yBoot::Shutdown()
        // runs.
        yRecord description;
        if (yXML::ParseFile(yXML::kAttributes, &description, in.c_str()) != 0) {
            std::fprintf(stderr, "veil_render: cannot read the title description %s\n", in.c_str());
        } else {
            // A missing attribute reads as 0 and is then refused by the range check, which also
            // comes before the buffer size is computed. At the limit the buffer takes 16384 x
            // 16384 x 4 bytes, which is 1 GiB.
            const long width = description.AsInt32('wdth', 0), height = description.AsInt32('hght', 0);
            if (width <= 0 || height <= 0 || width > 16384 || height > 16384) {
                std::fprintf(stderr, "the title needs a width and a height (1 to 16384), got %ld x %ld\n", width,
                             height);
            } else {
                yFSPath folder(in.c_str());
                folder.GoParent();
                // A description given as a bare file name has no parent folder, so pictures are
                // then looked up in the current one.
                grPathPictureProvider provider(pictures ? pictures : (folder.IsEmpty() ? "." : folder.CString()));
                grFontManager fonts;
                grVeil veil(fonts, description);
                // The pixels start at zero, and the rows are packed, so both the rendering and the
                // picture use a stride of width * 4.
                std::vector<uint32_t> pixels(static_cast<size_t>(width * height));
                const long err = veil.BuildToBuffer(pixels.data(), yRect(width, height), width * 4, &provider,
                                                    static_cast<uint32_t>(mask), time, &fill);
                grPicture picture;
                if (err != 0)
                    std::fprintf(stderr, "cannot render the title (%ld)\n", err);
                else if (picture.Create(width, height, width * 4, pixels.data()) != 0 || picture.WriteToFile(out.c_str()) != 0)
                    std::fprintf(stderr, "veil_render: cannot write %s\n", out.c_str());
                else {
                    std::printf("%s: %ld x %ld at %lld ms\n", out.c_str(), width, height, time);
                    // Success is set only here, after the file is written; every other path keeps
                    // the initial 1.
                    status = 0;
                }
            }
        }
    }
    yBoot::Shutdown();
    return status;
}
