// The objects of rsrc/3d, described for lwo_write: the generator (nuvo_rsrc3d) writes them and a
// test checks that the committed files equal its output.
#pragma once
#include "lwo_write.h"

#include <string>
#include <utility>
#include <vector>

namespace rsrc3d {

// A quad in the plane z = 0 from (x0, y0) to (x1, y1) on the surface "One" (the screen).
inline lwo_write::Object Quad(float x0, float y0, float x1, float y1) {
    using namespace lwo_write;
    Object o;
    o.tags = {"One"};
    Layer l;
    l.points = {{x0, y0, 0}, {x0, y1, 0}, {x1, y1, 0}, {x1, y0, 0}};
    l.polygons = {{{0, 1, 2, 3}, 0}};
    o.layers.push_back(l);
    o.surfaces.push_back(surface2("One", {sub('COLR', Bytes().f4(1).f4(1).f4(1).vx(0)), sub('DIFF', Bytes().f4(1).vx(0))}));
    return o;
}

// A panel of each surface of ColourPanels: its centre and its colour, diffuse level and
// luminosity (specularity on one, which adds no glow).
struct Panel {
    const char* surface;
    float cx, cy;
    float colour[3];
    float diffuse, luminosity, specularity;
};
inline const std::vector<Panel>& Panels() {
    static const std::vector<Panel> panels = {
        {"Red", -1.7f, 1.15f, {1.0f, 0.0f, 0.0f}, 1.0f, 0.0f, 0.0f},
        {"Green", 1.7f, 1.15f, {0.0f, 1.0f, 0.0f}, 0.5f, 0.0f, 0.4f},
        {"Blue", -1.7f, -1.15f, {0.0f, 0.0f, 1.0f}, 0.0f, 1.0f, 0.0f},
        {"Amber", 1.7f, -1.15f, {1.0f, 0.75f, 0.0f}, 0.5f, 0.5f, 0.0f},
    };
    return panels;
}

// Four untextured panels of 3.2 x 2 in the plane z = 0, one per surface of Panels(), facing -z.
inline lwo_write::Object ColourPanels() {
    using namespace lwo_write;
    Object o;
    Layer l;
    for (const Panel& p : Panels()) {
        const uint32_t first = uint32_t(l.points.size()), tag = uint32_t(o.tags.size());
        l.points.push_back({p.cx - 1.6f, p.cy - 1.0f, 0});
        l.points.push_back({p.cx - 1.6f, p.cy + 1.0f, 0});
        l.points.push_back({p.cx + 1.6f, p.cy + 1.0f, 0});
        l.points.push_back({p.cx + 1.6f, p.cy - 1.0f, 0});
        l.polygons.push_back({{first, first + 1, first + 2, first + 3}, int32_t(tag)});
        o.tags.push_back(p.surface);
        o.surfaces.push_back(surface2(p.surface, {sub('COLR', Bytes().f4(p.colour[0]).f4(p.colour[1]).f4(p.colour[2]).vx(0)),
                                                  sub('DIFF', Bytes().f4(p.diffuse).vx(0)),
                                                  sub('LUMI', Bytes().f4(p.luminosity).vx(0)),
                                                  sub('SPEC', Bytes().f4(p.specularity).vx(0))}));
    }
    o.layers.push_back(l);
    return o;
}

// File name and bytes of every object of rsrc/3d.
inline std::vector<std::pair<std::string, std::vector<uint8_t>>> Objects() {
    return {
        {"one_quad.lwo", lwo_write::write_lwo2(Quad(-3.6f, -2.4f, 3.6f, 2.4f))},
        // The two screens of two_screens.lws: the left and the right half of the plane, half height.
        {"screen_one.lwo", lwo_write::write_lwo2(Quad(-3.6f, -1.2f, 0.0f, 1.2f))},
        {"screen_two.lwo", lwo_write::write_lwo2(Quad(0.0f, -1.2f, 3.6f, 1.2f))},
        // Untextured surfaces of their own colours (nuvo_draw shows them).
        {"colour_panels.lwo", lwo_write::write_lwo2(ColourPanels())},
    };
}

}  // namespace rsrc3d
