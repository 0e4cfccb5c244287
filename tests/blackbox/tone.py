# Tones in a black-box run's disk audio file (16-bit stereo, 44100 frames a
# second), measured on the left channel from its mean period:
#   tone.py hz FILE FROM BYTES
#       the frequency in BYTES bytes from byte FROM (0 when no tone is there)
#   tone.py steps FILE BASE STEP
#       for a song of stepped tones (5 s segments, segment k a sine of
#       BASE + k * STEP Hz) heard from the file's first sound: "K MS", the
#       segment of the first second heard and where in the song play began,
#       in ms, from where the next segment is heard (-1 when it is not)
import struct
import sys

RATE = 44100
SEGMENT_MS = 5000


def left_channel(path, start, count):
    with open(path, "rb") as f:
        f.seek(start - start % 4)
        data = f.read(count - count % 4)
    return struct.unpack("<%dh" % (len(data) // 2), data)[0::2]


def hz(left):
    ups, side = [], 0
    for i, v in enumerate(left):
        s = 1 if v > 3000 else -1 if v < -3000 else 0
        if s and s != side:
            if s == 1 and side == -1:
                ups.append(i)
            side = s
    periods = sorted(b - a for a, b in zip(ups, ups[1:]))
    if len(periods) < len(left) * 100 // RATE:
        return 0
    median = periods[len(periods) // 2]
    kept = [p for p in periods if p < median * 1.5]
    return int(round(float(RATE) * len(kept) / sum(kept)))


def steps(path, base, step):
    with open(path, "rb") as f:
        data = f.read()
    left = struct.unpack("<%dh" % (len(data) // 2), data[: len(data) - len(data) % 4])[0::2]
    first = next((i for i, v in enumerate(left) if v != 0), len(left))
    left = left[first:]
    k = int(round((hz(left[:RATE]) - base) / float(step)))
    window = RATE // 10
    for at in range(0, len(left) - window, window):
        if int(round((hz(left[at:at + window]) - base) / float(step))) == k + 1:
            return k, (k + 1) * SEGMENT_MS - at * 1000 // RATE
    return k, -1


if sys.argv[1] == "hz":
    print(hz(left_channel(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))))
else:
    print("%d %d" % steps(sys.argv[2], int(sys.argv[3]), int(sys.argv[4])))
