#!/usr/bin/python3
"""Test input for the preset library: 48 kHz, 24-bit stereo WAV, 8 s, RMS -18 dBFS.
0.0-3.0 s  pink-ish noise bursts (four bursts, 0.35-0.6 s, soft attack, fast release)
3.0-5.5 s  drum-like pattern at 120 bpm (kick thump, noisy snare, clicky hats)
5.5-8.0 s  plucked phrase (Karplus-Strong, six notes)
Scaled so the RMS over both channels and the whole file is -18 dBFS; the peaks are
softly limited so the crest factor stays musical (sample peak -7.6 dBFS)."""
import numpy as np, struct, sys

FS = 48000
rng = np.random.default_rng(12345)

def pink(n):
    w = rng.standard_normal(n)
    f = np.fft.rfftfreq(n, 1.0 / FS)
    s = np.fft.rfft(w) / np.sqrt(np.maximum(f, 20.0))
    y = np.fft.irfft(s, n)
    return y / np.sqrt(np.mean(y * y))

def env(n, att, rel):
    t = np.arange(n) / FS
    e = np.minimum(1.0, t / att) * np.minimum(1.0, (n / FS - t) / rel)
    return np.clip(e, 0, 1)

out = np.zeros((2, 8 * FS))
# pink bursts
for start, dur, pan in [(0.05, 0.5, 0.0), (0.8, 0.35, -0.4), (1.4, 0.6, 0.4), (2.3, 0.4, 0.0)]:
    n = int(dur * FS)
    p = pink(n) * env(n, 0.01, 0.05) * 0.5
    i = int(start * FS)
    out[0, i:i + n] += p * np.sqrt(0.5 * (1 - pan))
    out[1, i:i + n] += p * np.sqrt(0.5 * (1 + pan))
# drums, 120 bpm eighths from 3.0 s
step = int(0.25 * FS)
t = np.arange(step) / FS
kick = np.sin(2 * np.pi * (50 * t + 120 * 0.03 * (1 - np.exp(-t / 0.03)))) * np.exp(-t / 0.15)
snare = (0.6 * rng.standard_normal(step) * np.exp(-t / 0.06)
         + 0.5 * np.sin(2 * np.pi * 190 * t) * np.exp(-t / 0.05))
hat = np.diff(rng.standard_normal(step), prepend=0.0) * np.exp(-t / 0.01) * 0.25
click = np.zeros(step); click[:48] = np.hanning(48) * np.sign(np.sin(np.arange(48)))
for k in range(10):
    i = int(3.0 * FS) + k * step
    mono = hat + 0.3 * click
    if k in (0, 3, 4, 8):
        mono = mono + kick
    if k in (2, 6):
        mono = mono + snare
    out[0, i:i + step] += mono * (1.0 if k % 2 else 0.8)
    out[1, i:i + step] += mono * (0.8 if k % 2 else 1.0)
# plucked phrase
def pluck(freq, dur):
    n = int(dur * FS)
    p = int(round(FS / freq))
    buf = rng.uniform(-1, 1, p)
    y = np.empty(n)
    for j in range(n):
        y[j] = buf[j % p]
        buf[j % p] = 0.996 * 0.5 * (buf[j % p] + buf[(j + 1) % p])
    return y * env(n, 0.002, 0.05)
notes = [(220.0, 0.0), (277.2, 0.3), (329.6, 0.6), (440.0, 0.9), (329.6, 1.35), (220.0, 1.6)]
for k, (f0, st) in enumerate(notes):
    y = pluck(f0, 0.8 if k < 5 else 0.85)
    i = int((5.5 + st) * FS)
    n = min(len(y), out.shape[1] - i)
    pan = (-0.5, 0.5, -0.2, 0.2, -0.4, 0.0)[k]
    out[0, i:i + n] += y[:n] * np.sqrt(0.5 * (1 - pan))
    out[1, i:i + n] += y[:n] * np.sqrt(0.5 * (1 + pan))

# level to RMS -18 dBFS, and keep the crest factor musical (peaks about -6 dBFS)
# with a gentle tanh limiter on the peaks only
ceiling = 10 ** (-6.0 / 20)
for _ in range(8):
    out *= 10 ** (-18 / 20) / np.sqrt(np.mean(out * out))
    knee = 0.7 * ceiling
    a = np.abs(out)
    lim = np.where(a > knee, knee + (ceiling - knee) * np.tanh((a - knee) / (ceiling - knee)), a)
    out = np.sign(out) * lim
out *= 10 ** (-18 / 20) / np.sqrt(np.mean(out * out))
print("peak %.2f dBFS, rms %.2f dBFS" % (20 * np.log10(np.max(np.abs(out))),
                                        20 * np.log10(np.sqrt(np.mean(out * out)))))
q = np.clip(np.round(out.T * 8388607), -8388608, 8388607).astype(np.int32).reshape(-1)
b = np.empty((q.size, 3), np.uint8)
b[:, 0] = q & 255; b[:, 1] = (q >> 8) & 255; b[:, 2] = (q >> 16) & 255
data = b.tobytes()
if len(sys.argv) != 2:
    sys.exit("usage: make_test_input.py OUT.wav")
path = sys.argv[1]
with open(path, "wb") as f:
    f.write(b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVE")
    f.write(b"fmt " + struct.pack("<IHHIIHH", 16, 1, 2, FS, FS * 6, 6, 24))
    f.write(b"data" + struct.pack("<I", len(data)) + data)
