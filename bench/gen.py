"""Writes N distinct lines of 1 to 12 decimal digits, then the first line again.

The lengths are drawn uniformly; a value already drawn is drawn again, so the
short lengths run out and most lines are long. Seeded, so every run of the
benchmark sees the same file.
"""
import random
import sys

n, path = int(sys.argv[1]), sys.argv[2]
rng = random.Random(20261215)
seen = set()
lines = []
while len(lines) < n:
    digits = rng.randint(1, 12)
    v = str(rng.randrange(10 ** (digits - 1) if digits > 1 else 0, 10 ** digits))
    if v not in seen:
        seen.add(v)
        lines.append(v)
lines.append(lines[0])
with open(path, "w") as out:
    out.write("\n".join(lines) + "\n")
