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

// File name and bytes of every object of rsrc/3d.
inline std::vector<std::pair<std::string, std::vector<uint8_t>>> Objects() {
    return {
        {"one_quad.lwo", lwo_write::write_lwo2(Quad(-3.6f, -2.4f, 3.6f, 2.4f))},
        // The two screens of two_screens.lws: the left and the right half of the plane, half height.
        {"screen_one.lwo", lwo_write::write_lwo2(Quad(-3.6f, -1.2f, 0.0f, 1.2f))},
        {"screen_two.lwo", lwo_write::write_lwo2(Quad(0.0f, -1.2f, 3.6f, 1.2f))},
    };
}

}  // namespace rsrc3d
