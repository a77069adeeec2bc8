#!/usr/bin/env python3
"""Checks the show's two recordings against the times a script switched it on real clocks.

show_recording_check.py MEDIA TIMES: TIMES holds "name seconds" lines, seconds of wall-clock time
from the start of the recording: "green" (the Go of the fade to green), "blue" (the cut to blue),
"clip" (the take of the clip) and "stop". Each movie must hold its codecs, 30 frames a second of
the time recorded (+-2), and in its pictures red, then the mix of red and green, green, blue and the
clip's moving frames, each change within TOLERANCE seconds of its take (the writers lag the screen).
"""
import subprocess
import sys

TOLERANCE = 2.5
SIDE = 16
FILES = (("show.mov", "h264", "aac"), ("show.wmv", "wmv2", "wmav2"))


def probe(path, stream, entry, count=False):
    args = ["ffprobe", "-v", "error", "-select_streams", stream, "-show_entries", entry, "-of", "csv=p=0"]
    if count:
        args.insert(3, "-count_frames")
    return subprocess.run(args + [path], capture_output=True, text=True, check=False).stdout.strip()


def pictures(path):
    """Every frame of the movie as 16 x 16 RGB bytes, in order."""
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-vf", f"scale={SIDE}:{SIDE}", "-f", "rawvideo",
                          "-pix_fmt", "rgb24", "-"], capture_output=True, check=False).stdout
    size = SIDE * SIDE * 3
    return [raw[i:i + size] for i in range(0, len(raw) - size + 1, size)]


def pixel(picture, x, y):
    at = (y * SIDE + x) * 3
    return picture[at], picture[at + 1], picture[at + 2]


def centre(picture):
    return pixel(picture, SIDE // 2, SIDE // 2)


def kind(rgb):
    r, g, b = rgb
    if r > 200 and g < 60 and b < 60:
        return "red"
    if g > 200 and r < 60 and b < 60:
        return "green"
    if b > 200 and r < 60 and g < 60:
        return "blue"
    if 60 <= r <= 200 and 60 <= g <= 200 and b < 60:
        return "mix"
    return "other"


def check(path, video, audio, times):
    faults = []
    for stream, want in (("v:0", video), ("a:0", audio)):
        got = probe(path, stream, "stream=codec_name")
        if got != want:
            faults.append(f"{stream} is {got!r}, not {want}")
    frames = pictures(path)
    counted = int(probe(path, "v:0", "stream=nb_read_frames", True) or 0)
    rate = counted / times["stop"]
    print(f"{path}: {counted} frames in {times['stop']:.2f} s recorded: {rate:.2f} a second")
    if abs(rate - 30.0) > 2.0:
        faults.append(f"{rate:.2f} frames a second")
    kinds = [kind(centre(p)) for p in frames]
    # Frame n is at n / 30 s.
    def first(what, after, until=None):
        for n in range(int(after * 30), len(kinds) if until is None else min(len(kinds), int(until * 30))):
            if kinds[n] == what:
                return n
        return None

    shown = "".join({"red": "r", "green": "g", "blue": "b", "mix": "m"}.get(k, ".") for k in kinds)
    print(f"{path}: {shown}")
    start = max(0.0, times["green"] - TOLERANCE)
    if first("red", 0.0, start) is None:
        faults.append("no red before the fade")
    green = first("green", start)
    if green is None or abs(green / 30 - times["green"]) > TOLERANCE:
        faults.append(f"green at frame {green}, the fade's Go at {times['green']:.2f} s")
    else:
        # The fast fade (ten frames) mixes red into green just before the first green frame.
        if "mix" not in kinds[max(0, green - 10):green]:
            faults.append(f"no mix in the ten frames before green (frame {green})")
        if kinds[green:green + 30] != ["green"] * 30:
            faults.append("green does not stay for a second")
    blue = first("blue", max(0.0, times["blue"] - TOLERANCE))
    if blue is None or abs(blue / 30 - times["blue"]) > TOLERANCE:
        faults.append(f"blue at frame {blue}, its cut at {times['blue']:.2f} s")
    # The clip replaces blue: its middle is blue too, its top is not.
    clip = None
    if blue is not None:
        clip = next((n for n in range(blue, len(kinds)) if kind(pixel(frames[n], SIDE // 2, 2)) != "blue"), None)
    if clip is None or abs(clip / 30 - times["clip"]) > TOLERANCE:
        faults.append(f"the clip at frame {clip}, its take at {times['clip']:.2f} s")
    else:
        at = {"green": green, "blue": blue, "the clip": clip}
        print(f"{path}: " + ", ".join(f"{k} at {'-' if n is None else f'{n / 30:.2f} s'}" for k, n in at.items()))
        later = frames[clip + 1:clip + 31]
        moved = sum(a != b for a, b in zip([frames[clip]] + later, later))
        print(f"{path}: {moved} of {len(later)} clip frames differ from the one before")
        if moved < len(later) // 3:
            faults.append(f"the clip does not move ({moved} of {len(later)} frames changed)")
    return faults


def main():
    media, times_path = sys.argv[1], sys.argv[2]
    times = {}
    with open(times_path) as f:
        for line in f:
            name, seconds = line.split()
            times[name] = float(seconds)
    faults = []
    for name, video, audio in FILES:
        faults += [f"{name}: {fault}" for fault in check(f"{media}/{name}", video, audio, times)]
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
