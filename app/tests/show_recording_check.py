#!/usr/bin/env python3
"""Checks the show's two recordings against the times a script switched it on real clocks.

show_recording_check.py MEDIA TIMES: TIMES holds "name seconds" lines, seconds of wall-clock time
from the start of the recording: "green" (the Go of the fade to green), "blue" (the cut to blue),
"clip" (the take of the clip) and "stop". Each movie must hold its codecs, no more pictures than
30 a second, and in its pictures red, then the mix of red and green, green, blue and the clip's
moving frames, and its end, each within TOLERANCE seconds of its take counted from the fade's (the
writers lag the screen; the first picture comes once the encoders are open, which takes a loaded
machine seconds). Pictures are placed by their own times: a loaded machine drops frames, and those
it keeps stay at their times.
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
    """Every frame of the movie as 16 x 16 RGB bytes, in order, none repeated or left out."""
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-vsync", "passthrough", "-vf", f"scale={SIDE}:{SIDE}",
                          "-f", "rawvideo", "-pix_fmt", "rgb24", "-"], capture_output=True, check=False).stdout
    size = SIDE * SIDE * 3
    return [raw[i:i + size] for i in range(0, len(raw) - size + 1, size)]


def frame_times(path):
    """The time of every frame of the movie in seconds, in order."""
    out = probe(path, "v:0", "frame=best_effort_timestamp_time")
    fields = [line.split(",")[0] for line in out.split()]
    return [float(t) for t in fields if t not in ("", "N/A")]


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
    times_of = frame_times(path)
    counted = int(probe(path, "v:0", "stream=nb_read_frames", True) or 0)
    if not frames or len(frames) != counted or len(times_of) != counted:
        return faults + [f"{counted} frames counted, {len(frames)} decoded, {len(times_of)} timed"]
    start_at = times_of[0]
    at = [t - start_at for t in times_of]
    span = at[-1] + 1 / 30
    print(f"{path}: {counted} frames over {span:.2f} s, {times['stop']:.2f} s recorded")
    if counted > span * 30 + 2:
        faults.append(f"{counted} frames in {span:.2f} s")
    kinds = [kind(centre(p)) for p in frames]

    def first(what, after, until=None):
        """The first frame of the kind at or after `after` seconds (and before `until`)."""
        for n, t in enumerate(at):
            if t >= after and (until is None or t < until) and kinds[n] == what:
                return n
        return None

    def within(since, until):
        return [n for n, t in enumerate(at) if since <= t < until]

    shown = "".join({"red": "r", "green": "g", "blue": "b", "mix": "m"}.get(k, ".") for k in kinds)
    print(f"{path}: {shown}")
    green = first("green", 0.0)
    if green is None or first("red", 0.0, at[green]) is None:
        return faults + [f"no red, then green (green at frame {green})"]
    # The movie's times against the script's, from the fade on.
    offset = at[green] - times["green"]
    # The fast fade (ten frames) mixes red into green just before the first green frame.
    if "mix" not in [kinds[n] for n in within(at[green] - 11 / 30, at[green])]:
        faults.append(f"no mix in the ten frames before green (frame {green})")
    second = within(at[green], at[green] + 1)
    if [kinds[n] for n in second] != ["green"] * len(second):
        faults.append("green does not stay for a second")
    if abs(span - offset - times["stop"]) > TOLERANCE:
        faults.append(f"the pictures end at {span - offset:.2f} s, the stop at {times['stop']:.2f} s")
    blue = first("blue", at[green])
    if blue is None or abs(at[blue] - offset - times["blue"]) > TOLERANCE:
        faults.append(f"blue at frame {blue}, its cut at {times['blue']:.2f} s")
    # The clip replaces blue: its middle is blue too, its top is not.
    clip = None
    if blue is not None:
        clip = next((n for n in range(blue, len(kinds)) if kind(pixel(frames[n], SIDE // 2, 2)) != "blue"), None)
    if clip is None or abs(at[clip] - offset - times["clip"]) > TOLERANCE:
        faults.append(f"the clip at frame {clip}, its take at {times['clip']:.2f} s")
    else:
        found = {"green": green, "blue": blue, "the clip": clip}
        print(f"{path}: " + ", ".join(f"{k} at {'-' if n is None else f'{at[n] - offset:.2f} s'}"
                                      for k, n in found.items()))
        later = [frames[n] for n in within(at[clip] + 1 / 60, at[clip] + 1)]
        moved = sum(a != b for a, b in zip([frames[clip]] + later, later))
        print(f"{path}: {moved} of {len(later)} clip frames differ from the one before")
        if not later or moved < len(later) // 3:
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
