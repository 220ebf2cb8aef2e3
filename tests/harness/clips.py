"""Wave clips of pure tones, written with the standard library alone."""

import math
import struct
import wave


def write_tone(path, frequency, seconds=3.0, rate=48000):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(b"".join(struct.pack("<h", int(12000 * math.sin(2 * math.pi * frequency * n / rate)))
                               for n in range(int(seconds * rate))))
