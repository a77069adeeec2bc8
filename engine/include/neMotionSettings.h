// Build in and out of an event ('nuBl', the key the 3D scene library reads): a rectangle of four
// values, left = in direction flags, top = out direction flags, right = in effects, bottom = out
// effects (2 fade, 4 spin, 8 scale, 16 ease). Changed through a bound accessor.
#pragma once
#include "neEventAccessor.h"
#include "yRect.h"

class yRecord;

class neMotionSettings {
public:
    long Bind(const neEventAccessor& event);
    // Four zeros when the event has none. 0, or -1 when not bound.
    long GetBuildInOut(yRect& out) const;
    long SetBuildInOut(const yRect& value);
    // Our stored form did not change between these versions: a bounded walk that changes nothing.
    static long Convert_XML_2_to_3(yRecord* root);

private:
    neEventAccessor event_;
};
