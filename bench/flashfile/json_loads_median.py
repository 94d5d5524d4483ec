"""Prints the median time in seconds of json.loads on a file's bytes."""
import json
import statistics
import sys
import time


def main():
    path, runs = sys.argv[1], int(sys.argv[2])
    with open(path, "rb") as handle:
        data = handle.read()
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        json.loads(data)
        times.append(time.perf_counter() - start)
    print(f"{statistics.median(times):.9f}")


if __name__ == "__main__":
    main()
