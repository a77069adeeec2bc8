// grell_render: draws a text with shadow and outline onto a transparent picture and writes it out.
// Usage: grell_render OUT.png [TEXT] [SIZE] [WIDTH] [HEIGHT]
#include "grFont.h"
#include "grPicture.h"

#include "yToolArgs.h"

#include <cstdio>
#include <string>
#include <vector>

// Draws one text twice onto a transparent picture, with a shadow in the upper half and with an
// added outline in the lower half, then writes the picture to a file. Arguments are taken by
// position, and those left out fall back to defaults. The band is drawn before the texts so that
// they blend over it. A picture that cannot be made or written ends the program with 1.
int main(int argc, char** argv)
{
    yToolArgs args(argc, argv, "OUT.png [TEXT] [SIZE] [WIDTH] [HEIGHT]");
    std::vector<std::string> plain;
    for (std::string value; args.Next();) {
        // Five values are the limit, so a sixth is refused just like an unknown option.
        if (!args.Positional(value) || plain.size() == 5)
            args.Unknown();
        plain.push_back(value);
    }
    if (plain.empty())
        args.Usage("the picture to write is needed");
    const char* text = plain.size() > 1 ? plain[1].c_str() : "Corvane Live";
    const long size = plain.size() > 2 ? long(args.Number(plain[2].c_str(), 1, 2000, "SIZE")) : 48;
    const long width = plain.size() > 3 ? long(args.Number(plain[3].c_str(), 1, 16384, "WIDTH")) : 640;
    const long height = plain.size() > 4 ? long(args.Number(plain[4].c_str(), 1, 16384, "HEIGHT")) : 200;
    const char* out = plain[0].c_str();

    grPicture picture;
    if (picture.Create(width, height, 0, nullptr) != 0) {
        std::fprintf(stderr, "grell_render: cannot make a %ld x %ld picture\n", width, height);
        return 1;
    }
    // A half-transparent band behind the lower half shows the blending.
    picture.DrawColor(yColor(30, 60, 140, 160), yRect(0, height / 2, width - 1, height - 1));

    // Edges are inclusive, hence the - 1: a height of 200 gives rows 0 to 99 and 100 to 199. The
    // lower half matches the band.
    yRect top(0, 0, width - 1, height / 2 - 1), bottom(0, height / 2, width - 1, height - 1);
    grFont shadowed;
    shadowed.SetRequiredUTF8("DejaVu Sans", "b", size);
    shadowed.SetGlyphColor(yColor(255, 200, 40, 255));
    shadowed.SetJustification(grFont::JustificationFromString("c"));
    shadowed.SetShadow(yColor(0, 0, 0, 160), yPoint(6, 6), 2.0f);
    picture.DrawString(text, -1, &shadowed, yPoint(0, 0), yRect(), &top);

    // The copy keeps the justification and the shadow, so only the style and the glyph colour are
    // set again.
    grFont outlined = shadowed;
    outlined.SetRequiredUTF8("DejaVu Sans", "bo", size);
    outlined.SetGlyphColor(yColor(255, 255, 255, 255));
    picture.DrawString(text, -1, &outlined, yPoint(0, 0), yRect(), &bottom);

    if (picture.WriteToFile(out) != 0) {
        std::fprintf(stderr, "grell_render: cannot write %s\n", out);
        return 1;
    }
    std::printf("%s: %ld x %ld\n", out, width, height);
    return 0;
}
