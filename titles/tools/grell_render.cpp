// grell_render: draws a text with shadow and outline onto a transparent picture and writes it out.
// Usage: grell_render OUT.png [TEXT] [SIZE] [WIDTH] [HEIGHT]
#include "grFont.h"
#include "grPicture.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUT.png [TEXT] [SIZE] [WIDTH] [HEIGHT]\n", argv[0]);
        return 2;
    }
    const char* text = argc > 2 ? argv[2] : "Corvane Live";
    const long size = argc > 3 ? std::atol(argv[3]) : 48;
    const long width = argc > 4 ? std::atol(argv[4]) : 640;
    const long height = argc > 5 ? std::atol(argv[5]) : 200;

    grPicture picture;
    if (picture.Create(width, height, 0, nullptr) != 0) {
        std::fprintf(stderr, "cannot make a %ld x %ld picture\n", width, height);
        return 1;
    }
    // A half-transparent band behind the lower half shows the blending.
    picture.DrawColor(yColor(30, 60, 140, 160), yRect(0, height / 2, width - 1, height - 1));

    yRect top(0, 0, width - 1, height / 2 - 1), bottom(0, height / 2, width - 1, height - 1);
    grFont shadowed;
    shadowed.SetRequiredUTF8("DejaVu Sans", "b", size);
    shadowed.SetGlyphColor(yColor(255, 200, 40, 255));
    shadowed.SetJustification(grFont::JustificationFromString("c"));
    shadowed.SetShadow(yColor(0, 0, 0, 160), yPoint(6, 6), 2.0f);
    picture.DrawString(text, -1, &shadowed, yPoint(0, 0), yRect(), &top);

    grFont outlined = shadowed;
    outlined.SetRequiredUTF8("DejaVu Sans", "bo", size);
    outlined.SetGlyphColor(yColor(255, 255, 255, 255));
    picture.DrawString(text, -1, &outlined, yPoint(0, 0), yRect(), &bottom);

    if (picture.WriteToFile(argv[1]) != 0) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
