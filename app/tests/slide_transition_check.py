#!/usr/bin/env python3
# Reads a recording scaled to 16 x 1 as raw RGB (48 bytes a frame) and checks a slide from the red
# picture to the blue one: each frame as 16 columns (R red, B blue, M mixed); the recording starts
# on red and ends on blue, the red part shrinks over at least two frames as blue comes in (a
# loaded machine may drop the first frames of a scene's first transition), and no frame is mixed
# all over as a flat cross-fade would be.
#   slide_transition_check.py FRAMES.rgb
import re
import sys

data = open(sys.argv[1], "rb").read()


def column(r, b):
    return "R" if r > 200 and b < 60 else "B" if b > 200 and r < 60 else "M"


frames = ["".join(column(data[at + i], data[at + i + 2]) for i in range(0, 48, 3))
          for at in range(0, len(data) - 47, 48)]
slide = [f for f in frames if re.fullmatch(r"R+M{0,2}B+", f)]
print("frames:", len(frames), "mid-slide:", " ".join(slide))
ok = True
start = next((i for i, f in enumerate(frames) if f != "R" * 16), None)
if not start:
    print("the recording does not start on the red picture"); ok = False
if not frames or frames[-1] != "B" * 16:
    print("the take does not end on blue"); ok = False
reds = [f.count("R") for f in slide]
if len(set(reds)) < 2 or reds != sorted(reds, reverse=True):
    print("the red picture does not slide out to the left:", reds); ok = False
blend = [f for f in frames if f == "M" * 16]
if blend:
    print("frames mixed all over, as a flat cross-fade:", len(blend)); ok = False
sys.exit(0 if ok else 1)
