#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Lists the tests that CTest skipped, with the reason each gave, from CTest's JUnit files.

    skipped.py LABEL=JUNIT.xml...   (LABEL names the run: the normal or the sanitizer build)

A skip is allowed only where the machine cannot do what the test needs and ./test cannot make
it so (no loop devices, no mount namespace, not root, ...) or where the sanitizers stand in the
test's way; such a reason starts with "[machine] " or "[sanitizer] ". Any other skip is one that
./test should have prevented (a package it installs, a folder it could make, the real-data folder
beside the checkout): it is listed as such and the exit status is 1.
"""
import re
import sys
import xml.etree.ElementTree as ET

ALLOWED = ("[machine] ", "[sanitizer] ")


def reason(output):
    # GoogleTest: "file:line: Skipped" and the message on the lines after it.
    m = re.search(r": Skipped\n(.*?)\n\[  SKIPPED \]", output, re.S)
    if m:
        return " ".join(m.group(1).split()) or "(no reason given)"
    # The shell tests: "SKIP: reason".
    m = re.search(r"^SKIP: (.*)$", output, re.M)
    if m:
        return m.group(1).strip()
    return "(no reason given)"


def main(paths):
    skipped = []
    for arg in paths:
        label, _, path = arg.partition("=")
        try:
            root = ET.parse(path).getroot()
        except (OSError, ET.ParseError) as e:
            print(f"{path}: cannot be read: {e}")
            return 1
        for case in root.iter("testcase"):
            if case.get("status") not in ("notrun", "disabled"):
                continue
            out = case.findtext("system-out") or ""
            skipped.append((label, case.get("name"), reason(out)))
    bad = 0
    print(f"== skipped: {len(skipped)}")
    for label, name, why in skipped:
        ok = why.startswith(ALLOWED)
        bad += not ok
        print(f"  {'' if ok else 'NOT ALLOWED '}{name} ({label}): {why}")
    if bad:
        print(f"{bad} of these skips are ones that ./test should have prevented: "
              "their reasons do not start with [machine] or [sanitizer]")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
