#!/usr/bin/env python3
# Writes an MPEG-1 Layer I file, which no encoder at hand makes: 44.1 kHz
# stereo at 192 kbps, one subband held at a constant level in both channels
# (a steady tone near 1 kHz). Usage: make_layer1.py OUT FRAMES
import sys

RATE, BITRATE, SAMPLES = 44100, 192000, 384


class Bits:
    def __init__(self):
        self.bits = []

    def put(self, value, width):
        self.bits += [(value >> (width - 1 - i)) & 1 for i in range(width)]

    def bytes(self, size):
        self.bits += [0] * (size * 8 - len(self.bits))
        return bytes(int("".join(map(str, self.bits[i:i + 8])), 2) for i in range(0, len(self.bits), 8))


def frame(padding):
    size = (12 * BITRATE // RATE + padding) * 4
    b = Bits()
    # sync, MPEG-1, Layer I, no CRC, bitrate index 6 (192 kbps), 44.1 kHz, padding, stereo
    b.put(0xfff, 12); b.put(1, 1); b.put(3, 2); b.put(1, 1)
    b.put(6, 4); b.put(0, 2); b.put(padding, 1); b.put(0, 1)
    b.put(0, 2); b.put(0, 2); b.put(0, 1); b.put(1, 1); b.put(0, 2)
    tone_band, alloc = 1, 3            # subband 1; 4 bits a sample
    for band in range(32):
        for _ in range(2):
            b.put(alloc if band == tone_band else 0, 4)
    for _ in range(2):
        b.put(12, 6)                   # scalefactor index: about -24 dB
    for _ in range(12):
        for _ in range(2):
            b.put(0b1110, 4)
    return b.bytes(size)


def main():
    out, frames = sys.argv[1], int(sys.argv[2])
    data, rest = b"", 0
    for _ in range(frames):
        rest += 12 * BITRATE % RATE
        padding = 1 if rest >= RATE else 0
        rest -= RATE * padding
        data += frame(padding)
    with open(out, "wb") as f:
        f.write(data)


main()
