#!/usr/bin/env python3
"""Writes the program's key click: 33 ms of 16-bit mono PCM at 22050 Hz,
a 2 kHz tone with a fast decay. Run from the project root:
    tools/make_click_sound.py resources/sounds/click.wav
"""
import math
import struct
import sys

RATE = 22050
SAMPLES = RATE * 33 // 1000


def main(path):
    frames = bytearray()
    for i in range(SAMPLES):
        t = i / RATE
        envelope = math.exp(-t * 180.0)
        value = 0.6 * envelope * math.sin(2 * math.pi * 2000.0 * t)
        frames += struct.pack('<h', int(round(value * 32767)))
    header = b'RIFF' + struct.pack('<I', 36 + len(frames)) + b'WAVE'
    fmt = b'fmt ' + struct.pack('<IHHIIHH', 16, 1, 1, RATE, RATE * 2, 2, 16)
    data = b'data' + struct.pack('<I', len(frames)) + frames
    with open(path, 'wb') as out:
        out.write(header + fmt + data)


if __name__ == '__main__':
    main(sys.argv[1] if len(sys.argv) > 1 else 'resources/sounds/click.wav')
