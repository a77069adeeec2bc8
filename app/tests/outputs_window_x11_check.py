#!/usr/bin/env python3
"""Compares the outputs of two documents: BEFORE AFTER PRESET.

AFTER holds BEFORE's outputs with their attributes as they were (the dialog may add defaults) and
one more at the end: a copy of the first (the selected one: kind, destination, enabled) with
PRESET. Exit 1 with the difference on stderr."""
import sys
import xml.etree.ElementTree as ET


def outputs(path):
    root = ET.parse(path).getroot()
    return [o.attrib for o in root.findall("./advanced_output/*/output")]


def main():
    before_path, after_path, preset = sys.argv[1:4]
    before, after = outputs(before_path), outputs(after_path)
    problems = []
    if not before:
        problems.append(f"{before_path} has no outputs")
    if len(after) != len(before) + 1:
        problems.append(f"{len(after)} outputs, expected {len(before) + 1}")
    for i, (was, now) in enumerate(zip(before, after)):
        changed = {k: (v, now.get(k)) for k, v in was.items() if now.get(k) != v}
        if changed:
            problems.append(f"output {i} changed: {changed}")
    if before and len(after) == len(before) + 1:
        added, first = after[-1], before[0]
        if added.get("output_presetname") != preset:
            problems.append(f"the added output's preset is {added.get('output_presetname')!r}, expected {preset!r}")
        for key in ("output_type", "output_url", "output_enabled"):
            if added.get(key) != first.get(key):
                problems.append(f"the added output's {key} is {added.get(key)!r}, the first's {first.get(key)!r}")
    if problems:
        print("\n".join(problems), file=sys.stderr)
        return 1
    print(f"{len(after)} outputs, the added one with {preset}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
