#!/usr/bin/env python3
"""CPU time of corvane_record (a near-static 1080p title, H.264 + AAC, real time) over an ffmpeg
command doing the same (a 1080p BGRA picture with the title's boxes, converted to 4:2:0 and
encoded with libx264 at the preset's settings, AAC of a tone), alternated in one run.
Prints each pair and the median ratio (target: at most 1.1).

Usage: corvane_record_cpu.py [--runs N] [--seconds S] [BUILD_BIN_DIR]
"""
import argparse
import os
import resource
import statistics
import subprocess
import tempfile


def children_cpu():
    u = resource.getrusage(resource.RUSAGE_CHILDREN)
    return u.ru_utime + u.ru_stime


def timed(args):
    before = children_cpu()
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return children_cpu() - before


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    p = argparse.ArgumentParser()
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--seconds", type=int, default=10)
    p.add_argument("bin", nargs="?", default=os.path.join(here, "..", "build", "bin"))
    a = p.parse_args()
    s = str(a.seconds)
    graph = ("color=c=black:s=1920x1080:r=30:d=" + s + ",format=bgra,"
             "drawbox=x=0:y=960:w=900:h=120:color=0x102040@0.86:t=fill,"
             "drawbox=x=0:y=960:w=12:h=120:color=0xF0AA14:t=fill,"
             "drawbox=x=40:y=990:w=661:h=61:color=0xE6E6EB:t=fill")
    ratios = []
    with tempfile.TemporaryDirectory() as out:
        ours_cmd = [os.path.join(a.bin, "corvane_record"), "--seconds", s, "--preset",
                    "QuickTime HD 1080 (1920x1080)", "--out", out]
        theirs_cmd = ["ffmpeg", "-nostdin", "-v", "error", "-y", "-re", "-f", "lavfi", "-i", graph, "-f", "lavfi",
                      "-re", "-i", "sine=f=1000:r=48000:d=" + s, "-c:v", "libx264", "-preset", "veryfast", "-tune",
                      "zerolatency", "-crf", "23", "-maxrate", "4M", "-bufsize", "4M", "-g", "30", "-sc_threshold",
                      "0", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "128k", "-ac", "2", "-movflags",
                      "frag_keyframe+empty_moov", os.path.join(out, "theirs.mov")]
        for n in range(a.runs):
            ours = timed(ours_cmd)
            theirs = timed(theirs_cmd)
            ratios.append(ours / theirs)
            print("run %d: corvane_record %.2f s CPU, ffmpeg %.2f s CPU, ratio %.3f" % (n + 1, ours, theirs, ratios[-1]),
                  flush=True)
    print("median ratio %.3f over %d runs (target <= 1.1)" % (statistics.median(ratios), len(ratios)))


if __name__ == "__main__":
    main()
