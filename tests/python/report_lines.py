"""Turns pytest's JUnit XML report into the test runner's lines: "PASS
name", "FAIL name: why" and "SKIP name: why", one per test.

Usage: report_lines.py REPORT.xml
"""
import sys
import xml.etree.ElementTree as ElementTree


def one_line(text):
    return " ".join((text or "").split())[:300]


def main(path):
    for case in ElementTree.parse(path).getroot().iter("testcase"):
        name = case.get("classname", "") + "::" + case.get("name", "")
        failure = case.find("failure")
        if failure is None:
            failure = case.find("error")
        skipped = case.find("skipped")
        if failure is not None:
            print(f"FAIL {name}: {one_line(failure.get('message'))}")
        elif skipped is not None:
            print(f"SKIP {name}: {one_line(skipped.get('message'))}")
        else:
            print(f"PASS {name}")


if __name__ == "__main__":
    main(sys.argv[1])
