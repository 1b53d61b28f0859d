#!/usr/bin/env python3
"""CPU of reading a photo with pellory-cli against one plain Tesseract pass over the same image.

For each image, runs `tesseract IMAGE - -l est+eng` and `pellory-cli read --mode OCR IMAGE` RUNS times each,
alternately, and takes the median user+system CPU of each whole process. Prints one line per image and the
median of the per-image ratios. The reference program comes from Debian's `tesseract-ocr` package, a
measuring tool only.

  bench/cost_ratio.py [--cli PATH] [--runs N] IMAGE ...
"""

import argparse
import os
import resource
import statistics
import subprocess
import sys


def cpu_of(command):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", default="build/rel/bin/pellory-cli")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("images", nargs="+")
    args = parser.parse_args()
    ratios = []
    for image in args.images:
        ours, plain = [], []
        for _ in range(args.runs):
            plain.append(cpu_of(["tesseract", image, "-", "-l", "est+eng"]))
            ours.append(cpu_of([args.cli, "read", "--mode", "OCR", image]))
        a, b = statistics.median(ours), statistics.median(plain)
        ratios.append(a / b if b > 0 else float("inf"))
        print(f"{os.path.basename(image):28s} pellory {a:6.2f} s  tesseract {b:6.2f} s  ratio {ratios[-1]:4.2f}",
              flush=True)
    print(f"median ratio {statistics.median(ratios):.2f}  mean {statistics.mean(ratios):.2f}  "
          f"load {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    sys.exit(main())
