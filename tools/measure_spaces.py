#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
# Vorn Lo-Fi Convolution Reverb - measures the built-in spaces as the plug-in plays
# them and as a listener hears them.
#
#   /usr/bin/python3 tools/measure_spaces.py             # prints the figures and the checks
#   /usr/bin/python3 tools/measure_spaces.py --doc       # also rewrites docs/spaces.md
#   /usr/bin/python3 tools/measure_spaces.py --listen    # renders the dry phrase through
#                                                        # each space and looks for artefacts
#
# Needs (Debian): python3-numpy; --listen also vorbis-tools (oggdec).
#
# Wet loudness goes through the engine's own scaling: the response decoded to float,
# peak-normalised to 1, resampled to 48 kHz, then scaled by 0.125 / sqrt(E) with E the
# largest per-channel energy; a mono response feeds both channels. The test signals are
# loops of 2^17 samples (pink noise, two kick / snare / hat patterns and two synthesised
# formant voices) played without end, so the wet signal is the loop convolved circularly with the folded response; its
# loudness is BS.1770 (K-weighting, 400 ms blocks, absolute and relative gates). The
# C++ test tests/unit/SpaceCharacterTests.cpp builds the same signals the same way.

import argparse
import math
import os
import struct
import subprocess
import sys
import tempfile

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
IMPULSE_DIR = os.path.join(ROOT, "resources", "spaces", "impulses")
DESIGN_CSV = os.path.join(ROOT, "resources", "spaces", "design.csv")
DOC = os.path.join(ROOT, "docs", "spaces.md")
PHRASE = os.path.join(ROOT, "docs", "audio", "dry phrase.ogg")

ENGINE_RATE = 48000
LOOP = 1 << 17

# Limits the library is held to.
# the widest wet loudness spread across the spaces for each programme: the drums get more,
# a telephone or a matchbox cannot pass a kick, a steel container booms with it
SPREAD_LU = {"pink": 4.5, "drums": 9.0, "kick-heavy drums": 14.5, "low voice": 7.0,
             "high voice": 8.0}
METAL_CENTROID_HZ = 1000.0
METAL_SHARE_200 = 0.30
OBJECT_SHARE_150 = 0.40
FLUTTER_RATIO = 2.0
SEAM_DIP_DB = 10.0
SEAM_EARLY_DB = 8.0
BALANCE_LU = 1.0
BAND_END_DB = -55.0
BAND_INAUDIBLE_DB = -65.0     # or this far below the response's loudest 20 ms, in a
TINY_ROOM = 0.3               # room whose decay is shorter than this (s)
BASS_RATIO_MAX = 1.4          # for rooms whose mid T30 is a second or more
BIG_ROOMS = ["Glacier Cathedral", "Airship Hangar", "Empty Grain Silo", "Old Water Reservoir",
             "Abandoned Shipyard"]
EARLY_GAP_DB = -20.0          # nothing 3-15 ms after the direct sound comes closer to it
AMP_BAND_HZ = (120.0, 4000.0)  # the practice amp's -10 dB band reaches at least this far
AMP_PEAK_HZ = (500.0, 2000.0)
TIN_RING_HZ = 2000.0          # and at least twice the lunch pail's
HOOT = (150.0, 300.0, 0.3)    # the vase's Helmholtz band lasts this long (to -30 dB)
BODY_RESONANCES_DB = 6.0      # the pitcher's second resonance within this of its first
CONTAINER_PULSE_DB = -3.0     # the container's first flutter pulse against the direct
CONTAINER_BASS = 0.03         # and its tail's share below 150 Hz

# ---------------------------------------------------------------------------------------
# Filters and decay curves (shared with the generator)

BAND_CENTRES = [63, 125, 250, 500, 1000, 2000, 4000, 8000, 16000]
BAND_EDGES = [math.sqrt(BAND_CENTRES[i] * BAND_CENTRES[i + 1])
              for i in range(len(BAND_CENTRES) - 1)]
MEASURED_BANDS = [1, 2, 3, 4, 5, 6, 7]  # 125 Hz ... 8 kHz


def band_masks(freqs):
    """Amplitude-complementary octave masks (sum to one at every frequency). Each
    crossover is a raised-cosine over half an octave in log frequency."""
    lf = np.log2(np.maximum(freqs, 1e-6))
    below = []
    for edge in BAND_EDGES:
        x = np.clip((lf - math.log2(edge)) / 0.5, -0.5, 0.5)
        below.append(0.5 * (1.0 - np.sin(np.pi * x)))
    masks = [below[0]]
    for i in range(1, len(below)):
        masks.append(below[i] - below[i - 1])
    masks.append(1.0 - below[-1])
    return np.array(masks)


def biquad_coefficients(kind, fc, fs, q=1.0 / math.sqrt(2.0)):
    """Second-order sections after the well-known bilinear cookbook formulas."""
    w0 = 2.0 * math.pi * fc / fs
    cw, sw = math.cos(w0), math.sin(w0)
    alpha = sw / (2.0 * q)
    if kind == "lp":
        b = [(1 - cw) / 2, 1 - cw, (1 - cw) / 2]
    elif kind == "hp":
        b = [(1 + cw) / 2, -(1 + cw), (1 + cw) / 2]
    elif kind == "bp":                      # constant 0 dB peak gain
        b = [alpha, 0.0, -alpha]
    else:
        raise ValueError(kind)
    a0 = 1 + alpha
    return [x / a0 for x in b], [1.0, -2 * cw / a0, (1 - alpha) / a0]


def biquad_response(b, a, fs, freqs):
    z = np.exp(-1j * 2.0 * np.pi * np.asarray(freqs, dtype=float) / fs)
    return (b[0] + b[1] * z + b[2] * z * z) / (a[0] + a[1] * z + a[2] * z * z)


def cascade_response(sections, fs, freqs):
    """Complex response of a cascade of biquads given as (kind, fc[, q]) tuples."""
    h = np.ones(len(np.atleast_1d(freqs)), dtype=complex)
    for sec in sections:
        h *= biquad_response(*biquad_coefficients(sec[0], sec[1], fs, *sec[2:]), fs, freqs)
    return h


def cascade_ir(sections, fs, length):
    """Impulse response of a cascade of biquads (exact recursion, not windowed)."""
    h = np.zeros(length)
    h[0] = 1.0
    for sec in sections:
        b, a = biquad_coefficients(sec[0], sec[1], fs, *sec[2:])
        out = np.empty(length)
        x1 = x2 = y1 = y2 = 0.0
        for n in range(length):
            x0 = h[n]
            y0 = b[0] * x0 + b[1] * x1 + b[2] * x2 - a[1] * y1 - a[2] * y2
            out[n] = y0
            x2, x1, y2, y1 = x1, x0, y1, y0
        h = out
    return h


_IR_CACHE = {}


def cached_cascade_ir(sections, fs, length):
    key = (tuple(sections), fs, length)
    if key not in _IR_CACHE:
        _IR_CACHE[key] = cascade_ir(sections, fs, length)
    return _IR_CACHE[key]


def fft_size(n):
    return 1 << int(math.ceil(math.log2(max(n, 2))))


def convolve_causal(x, h):
    """x (channels, n) convolved with h, truncated to n samples."""
    n = x.shape[-1]
    size = fft_size(n + len(h))
    H = np.fft.rfft(h, size)
    return np.fft.irfft(np.fft.rfft(x, size, axis=-1) * H, size, axis=-1)[..., :n]


MID_BAND = (("hp", 354.0), ("hp", 354.0), ("lp", 2828.0), ("lp", 2828.0))


def mid_band(x, fs):
    """The band of the broadband decay figure: 354 Hz - 2.83 kHz, two cascaded
    Butterworth sections on each side."""
    return convolve_causal(x, cached_cascade_ir(MID_BAND, fs, 1 << 13))


def band_pass_fft(x, fs, lo, hi):
    """Brick-wall band of x (channels, n), zero phase."""
    n = x.shape[-1]
    size = fft_size(2 * n)
    f = np.fft.rfftfreq(size, 1.0 / fs)
    return np.fft.irfft(np.fft.rfft(x, size, axis=-1) * ((f >= lo) & (f < hi)), size,
                        axis=-1)[..., :n]


def schroeder_db(energy):
    """Backward-integrated decay curve in dB (0 dB at the start)."""
    tail = np.cumsum(energy[::-1])[::-1]
    return 10.0 * np.log10(np.maximum(tail / tail[0], 1e-30))


def decay_fit(edc, fs, start_db, end_db):
    """Seconds for 60 dB, from a least-squares line over the part of the decay curve
    between start_db and end_db. None if the curve never gets there."""
    below_start = np.nonzero(edc <= start_db)[0]
    below_end = np.nonzero(edc <= end_db)[0]
    if len(below_start) == 0 or len(below_end) == 0:
        return None
    i0, i1 = below_start[0], below_end[0]
    if i1 - i0 < 4:
        return None
    t = np.arange(i0, i1 + 1) / fs
    slope = np.polyfit(t, edc[i0:i1 + 1], 1)[0]
    return -60.0 / slope if slope < 0 else None


def decay_measure(x, fs):
    """The single broadband decay figure of design.csv: T20 of the mid band."""
    y = mid_band(x, fs)
    return decay_fit(schroeder_db(np.sum(y * y, axis=0)), fs, -5.0, -25.0)


def onset(x):
    """First sample within 20 dB of the peak: the direct sound."""
    return int(np.argmax(np.max(np.abs(x), axis=0) > 0.1 * np.max(np.abs(x))))


def late_window(x, fs):
    """Start and end (seconds) of the late part: where the broadband decay curve passes
    -10 dB and -40 dB."""
    edc = schroeder_db(np.sum(x * x, axis=0))
    return np.nonzero(edc <= -10.0)[0][0] / fs, np.nonzero(edc <= -40.0)[0][0] / fs


def late_correlation(x):
    """Normalised zero-lag correlation of the two channels over the late part."""
    t0, t1 = late_window(x, 1.0)
    a, b = x[0, int(t0):int(t1)], x[1, int(t0):int(t1)]
    return float(np.dot(a, b) / math.sqrt(np.dot(a, a) * np.dot(b, b)))

# ---------------------------------------------------------------------------------------
# Reading the files

def decode_wav(wav):
    """(samples as float, channels x frames; rate; bits) of an integer PCM WAV, walking
    the chunk list."""
    pos, fmt = 12, None
    while pos + 8 <= len(wav):
        cid, size = wav[pos:pos + 4], struct.unpack("<I", wav[pos + 4:pos + 8])[0]
        body = wav[pos + 8:pos + 8 + size]
        if cid == b"fmt ":
            fmt = struct.unpack("<HHIIHH", body[:16])
        elif cid == b"data":
            _, ch, fs, _, _, bits = fmt
            raw = np.frombuffer(body, dtype=np.uint8)
            if bits == 16:
                v = raw.view("<i2").astype(np.float64) / 32768.0
            else:
                b3 = raw.reshape(-1, 3).astype(np.int32)
                v = b3[:, 0] | (b3[:, 1] << 8) | (b3[:, 2] << 16)
                v = np.where(v >= 1 << 23, v - (1 << 24), v).astype(np.float64) / 8388608.0
            return v.reshape(-1, ch).T, fs, bits
        pos += 8 + size + (size & 1)
    raise ValueError("no data chunk")


def design_rows():
    with open(DESIGN_CSV, encoding="utf-8") as f:
        lines = f.read().splitlines()[1:]
    rows = []
    for line in lines:
        i, name, kind, cls, lo, hi = line.split(",")
        rows.append(dict(index=int(i), name=name, kind=kind, material_class=cls,
                         rt60_range=(float(lo), float(hi))))
    return rows

# ---------------------------------------------------------------------------------------
# The engine's path and the wet loudness

def resample(x, fs, target):
    """Band-limited resampling (ideal, through the spectrum of the zero-padded signal)."""
    if fs == target:
        return x
    n = x.shape[1]
    m = int(round(n * target / fs))
    size = fft_size(2 * n)
    out_size = int(round(size * target / fs))
    spectrum = np.fft.rfft(x, size, axis=1)
    keep = min(spectrum.shape[1], out_size // 2 + 1)
    out = np.zeros((x.shape[0], out_size // 2 + 1), dtype=complex)
    out[:, :keep] = spectrum[:, :keep]
    return np.fft.irfft(out, out_size, axis=1)[:, :m] * (out_size / size)


def engine_response(x, fs):
    """What the convolution plays at 48 kHz with "length" at 100 %."""
    y = resample(x / np.max(np.abs(x)), fs, ENGINE_RATE)
    y = y * (0.125 / math.sqrt(np.max(np.sum(y * y, axis=1))))
    return np.vstack([y, y]) if y.shape[0] == 1 else y


# BS.1770 K-weighting at 48 kHz: the head's high shelf, then the RLB high-pass.
K_SHELF = ([1.53512485958697, -2.69169618940638, 1.19839281085285],
           [1.0, -1.69065929318241, 0.73248077421585])
K_HIGHPASS = ([1.0, -2.0, 1.0], [1.0, -1.99004745483398, 0.99007225036621])


def k_weighting(freqs):
    return (biquad_response(*K_SHELF, ENGINE_RATE, freqs)
            * biquad_response(*K_HIGHPASS, ENGINE_RATE, freqs))


class Lcg:
    """The noise both this tool and the C++ test use: 32-bit linear congruential,
    top 24 bits mapped to [-1, 1)."""

    def __init__(self, seed):
        self.state = seed & 0xFFFFFFFF

    def white(self, n):
        out = np.empty(n)
        s = self.state
        for i in range(n):
            s = (s * 1664525 + 1013904223) & 0xFFFFFFFF
            out[i] = (s >> 8) / 8388608.0 - 1.0
        self.state = s
        return out


def pink_loop():
    """Pink noise: white noise through the well-known three-pole approximation of a
    -3 dB/octave slope (good to about 0.5 dB from 10 Hz up)."""
    w = Lcg(1).white(LOOP)
    b = [0.0, 0.0, 0.0]
    out = np.empty(LOOP)
    for i, v in enumerate(w):
        b[0] = 0.99765 * b[0] + v * 0.0990460
        b[1] = 0.96300 * b[1] + v * 0.2965164
        b[2] = 0.57000 * b[2] + v * 1.0526913
        out[i] = b[0] + b[1] + b[2] + v * 0.1848
    return out * 0.1


def drum_loop(kicks=(0, 3, 4), kick_gain=0.65, kick_hz=55.0, kick_decay=0.18):
    """Eight eighth notes of 16384 samples (88 bpm): by default kick on 1 and the 'and'
    of 2 and 3, snare (a 190 Hz shell tone plus rattle) on 2 and 4, a closed hat on every
    eighth, mixed as a drum loop is: kick and snare equally loud, the hats 6 LU below.
    KICK_HEAVY_DRUMS is a second loop, a longer, deeper kick on five of the eighths."""
    fs = ENGINE_RATE
    step = LOOP // 8
    rng = Lcg(2)
    out = np.zeros(LOOP)
    t = np.arange(step) / fs
    kick = np.sin(2 * np.pi * (kick_hz * t + 90.0 * 0.035 * (1 - np.exp(-t / 0.035))))
    kick *= kick_gain * np.exp(-t / kick_decay)
    tone = 0.7 * np.sin(2 * np.pi * 190.0 * t) * np.exp(-t / 0.07)
    for i in range(8):
        s = slice(i * step, (i + 1) * step)
        if i in kicks:
            out[s] += kick
        if i in (2, 6):
            out[s] += tone + 0.5 * rng.white(step) * np.exp(-t / 0.05)
        out[s] += 0.38 * np.diff(rng.white(step), prepend=0.0) * np.exp(-t / 0.015)
    return out


KICK_HEAVY_DRUMS = dict(kicks=(0, 2, 3, 4, 6), kick_gain=1.0, kick_hz=45.0, kick_decay=0.3)

# Vowel formants (Hz) of the synthesised voices; bandwidths grow with the formant.
VOWELS = {"a": (730.0, 1090.0, 2440.0), "e": (530.0, 1840.0, 2480.0),
          "i": (270.0, 2290.0, 3010.0), "o": (570.0, 840.0, 2410.0),
          "u": (300.0, 870.0, 2240.0)}
VOICES = (dict(f0=110.0, vowels="aoeiuaoe", seed=3), dict(f0=215.0, vowels="ieaouiea", seed=4))
# each syllable's pitch against the voice's own: speech moves over most of an octave
INTONATION = (1.0, 1.19, 0.89, 1.12, 0.94, 1.26, 0.84, 1.06)


def biquad_filter(b, a, x):
    out = np.empty(len(x))
    x1 = x2 = y1 = y2 = 0.0
    for n, x0 in enumerate(x):
        y0 = b[0] * x0 + b[1] * x1 + b[2] * x2 - a[1] * y1 - a[2] * y2
        out[n] = y0
        x2, x1, y2, y1 = x1, x0, y1, y0
    return out


def voice_loop(f0, vowels, seed):
    """Formant speech: eight syllables of 16384 samples, each a vowel on a gliding pitch
    (a band-limited sawtooth, each syllable at its INTONATION step from f0, rising and
    falling by a tenth within it) through three formant resonators, followed by a hissed
    consonant on every other syllable."""
    fs = ENGINE_RATE
    step = LOOP // 8
    voiced = int(0.7 * step)
    rng = Lcg(seed)
    out = np.zeros(LOOP)
    t = np.arange(voiced) / fs
    for i in range(8):
        pitch = f0 * INTONATION[i] * (1.0 + 0.1 * np.sin(2.0 * np.pi * t / t[-1]))
        phase = np.cumsum(pitch) / fs
        source = np.zeros(voiced)
        for k in range(1, int(4000.0 / (1.4 * f0)) + 1):
            source += np.sin(2.0 * np.pi * k * phase) / k
        sung = np.zeros(voiced)
        for f, gain in zip(VOWELS[vowels[i]], (1.0, 0.5, 0.25)):
            b, a = biquad_coefficients("bp", f, fs, f / (50.0 + 0.05 * f))
            sung += gain * biquad_filter(b, a, source)
        start = i * step
        out[start:start + voiced] += sung * np.sin(np.pi * t / t[-1]) ** 2
        hiss = np.diff(rng.white(step - voiced), prepend=0.0)
        if i % 2 == 1:
            th = np.arange(step - voiced) / (step - voiced)
            out[start + voiced:start + step] += 0.3 * hiss * np.sin(np.pi * th) ** 2
    return out


def programmes():
    """The loops every space is measured with, by name."""
    return {"pink": pink_loop(), "drums": drum_loop(),
            "kick-heavy drums": drum_loop(**KICK_HEAVY_DRUMS),
            "low voice": voice_loop(**VOICES[0]), "high voice": voice_loop(**VOICES[1])}


def wet_loudness(h, loop):
    """Integrated loudness (LUFS) of the loop played without end through the response
    h (2, n) at 48 kHz, fully wet."""
    folded = np.zeros((h.shape[0], LOOP))
    for k in range(0, h.shape[1], LOOP):
        seg = h[:, k:k + LOOP]
        folded[:, :seg.shape[1]] += seg
    freqs = np.fft.rfftfreq(LOOP, 1.0 / ENGINE_RATE)
    spectrum = np.fft.rfft(folded, axis=1) * np.fft.rfft(loop) * k_weighting(freqs)
    y = np.fft.irfft(spectrum, LOOP, axis=1)
    power = np.sum(y * y, axis=0)
    block, hop = int(0.4 * ENGINE_RATE), int(0.1 * ENGINE_RATE)
    ring = np.concatenate([power, power[:block]])
    acc = np.concatenate([[0.0], np.cumsum(ring)])
    z = np.array([(acc[k + block] - acc[k]) / block for k in range(0, LOOP, hop)])
    lk = -0.691 + 10.0 * np.log10(np.maximum(z, 1e-30))
    z = z[lk > -70.0]
    relative = -0.691 + 10.0 * np.log10(np.mean(z)) - 10.0
    z = z[-0.691 + 10.0 * np.log10(z) > relative]
    return -0.691 + 10.0 * math.log10(np.mean(z))

# ---------------------------------------------------------------------------------------
# Character measures

def late_ring(x, fs):
    """Spectrum of the late part (decay curve from -10 to -40 dB): centroid and the
    shares of its energy below 150 Hz and below 200 Hz."""
    t0, t1 = late_window(x, fs)
    seg = x[:, int(t0 * fs):int(t1 * fs)]
    size = fft_size(seg.shape[1])
    p = np.sum(np.abs(np.fft.rfft(seg, size, axis=1)) ** 2, axis=0)
    f = np.fft.rfftfreq(size, 1.0 / fs)
    total = np.sum(p)
    return dict(centroid=float(np.sum(f * p) / total),
                share150=float(np.sum(p[f < 150.0]) / total),
                share200=float(np.sum(p[f < 200.0]) / total))


def envelope_db(x, fs, start, window=0.005):
    """Energy (all channels) in consecutive windows from start, in dB."""
    w = int(round(window * fs))
    e = np.sum(x[:, start:] ** 2, axis=0)
    k = len(e) // w
    return 10.0 * np.log10(np.maximum(e[:k * w].reshape(k, w).sum(axis=1), 1e-30))


def log_trend(env, fs, window=0.1):
    """An envelope's slow course: its level in dB averaged over 100 ms, so a flutter of
    up to 50 ms or so stays out of it."""
    w = max(3, int(window * fs))
    db = np.log(np.maximum(env, 1e-30))
    padded = np.concatenate([np.full(w, db[0]), db, np.full(w, db[-1])])
    return np.exp(np.convolve(padded, np.ones(w) / w, mode="same")[w:-w])


def fluctuation_autocorrelation(env, fs, lo=0.004, hi=0.1):
    """Autocorrelation of an envelope's fluctuation around its slow course, over lags
    lo..hi: (largest value, its lag in seconds)."""
    f = env / log_trend(env, fs) - 1.0
    size = fft_size(2 * len(f))
    spectrum = np.fft.rfft(f, size)
    r = np.fft.irfft(spectrum * np.conj(spectrum), size)[:len(f)]
    r = r / r[0]
    i0, i1 = int(lo * fs), int(hi * fs)
    k = i0 + int(np.argmax(r[i0:i1]))
    return float(r[k]), k / fs


def flutter(x, fs):
    """Periodicity of the 2-8 kHz envelope 20-300 ms after the direct sound, against
    noise with the same slow envelope: (ratio, period in seconds)."""
    start = onset(x)
    a, b = start + int(0.02 * fs), start + int(0.3 * fs)
    smooth = np.ones(int(0.0005 * fs)) / int(0.0005 * fs)

    def env_of(y):
        band = band_pass_fft(y, fs, 2000.0, 8000.0)[:, a:b]
        return np.convolve(np.sum(band * band, axis=0), smooth, mode="same")
    env = env_of(x)
    peak, period = fluctuation_autocorrelation(env, fs)
    # the reference noise is as long as the window it is heard in (and a little more for
    # the band filter), not the file: a file that only grows longer keeps its figure
    level = np.zeros(b + int(0.05 * fs))
    level[a:a + len(env)] = log_trend(env, fs)
    rng = np.random.RandomState(7)
    noise_peaks = []
    for _ in range(4):
        noise = rng.standard_normal((x.shape[0], len(level))) * np.sqrt(level)
        noise_peaks.append(fluctuation_autocorrelation(env_of(noise), fs)[0])
    return peak / float(np.mean(noise_peaks)), period


def seam(x, fs):
    """The join of early reflections and tail, against the later decay line (a straight
    line fitted to the 5 ms envelope where the decay curve runs from -5 dB, but not
    before 80 ms, to -35 dB): the deepest dip below it from 10 to 200 ms, the mean
    excess over it from 5 to 80 ms, and the largest rise of echo density in 10 ms."""
    start = onset(x)
    env = envelope_db(x, fs, start)
    t = (np.arange(len(env)) + 0.5) * 0.005
    edc = schroeder_db(np.sum(x[:, start:] ** 2, axis=0))
    t5 = max(np.nonzero(edc <= -5.0)[0][0] / fs, 0.08)
    t35 = np.nonzero(edc <= -35.0)[0][0] / fs
    if t35 - t5 < 0.05:
        t5 = np.nonzero(edc <= -5.0)[0][0] / fs
    fit = (t >= t5) & (t <= t35)
    slope, icpt = np.polyfit(t[fit], env[fit], 1)
    line = slope * t + icpt
    floor = np.max(env) - 50.0
    span = (t >= 0.01) & (t <= 0.2) & (line > floor)
    dip = float(np.max(line[span] - env[span])) if np.any(span) else 0.0
    early = (t >= 0.005) & (t <= 0.08)
    excess = float(np.mean(env[early] - line[early]))
    return dict(dip=dip, excess=excess, density_jump=density_jump(x[0, start:], fs))


def density_jump(y, fs):
    """Normalised echo density (share of samples beyond one standard deviation in a
    20 ms window, over that of Gaussian noise), largest rise within 10 ms, up to 300 ms."""
    w = int(0.02 * fs)
    n = min(len(y), int(0.3 * fs) + w)
    hop = max(1, int(0.001 * fs))
    prof = []
    for k in range(0, n - w, hop):
        seg = y[k:k + w]
        prof.append(np.mean(np.abs(seg) > np.std(seg)) / 0.3173)
    prof = np.array(prof)
    lag = 10
    return float(np.max(prof[lag:] - prof[:-lag])) if len(prof) > lag else 0.0


def octave_t30(x, fs):
    n = x.shape[1]
    size = fft_size(2 * n)
    spectrum = np.fft.rfft(x, size, axis=1)
    masks = band_masks(np.fft.rfftfreq(size, 1.0 / fs))
    total = np.sum(x * x)
    out = []
    for b in MEASURED_BANDS:
        yb = np.fft.irfft(spectrum * masks[b], size, axis=1)[:, :n]
        eb = np.sum(yb * yb, axis=0)
        out.append(decay_fit(schroeder_db(eb), fs, -5.0, -35.0)
                   if np.sum(eb) >= 1e-3 * total else None)
    return out


def band_levels(x, fs, window=0.02):
    """Short-time level (dB, all channels, consecutive windows of the given length) of
    each measured octave band, each against its own loudest window; and the same levels
    against the loudest window of the whole response."""
    n = x.shape[1]
    size = fft_size(2 * n)
    spectrum = np.fft.rfft(x, size, axis=1)
    masks = band_masks(np.fft.rfftfreq(size, 1.0 / fs))
    w = max(1, int(round(window * fs)))
    whole = np.sum(x * x, axis=0)[:n // w * w].reshape(-1, w).sum(axis=1)
    own, overall = [], []
    for b in MEASURED_BANDS:
        y = np.fft.irfft(spectrum * masks[b], size, axis=1)[:, :n]
        e = np.sum(y * y, axis=0)[:n // w * w].reshape(-1, w).sum(axis=1)
        own.append(10.0 * np.log10(np.maximum(e / np.max(e), 1e-30)))
        overall.append(10.0 * np.log10(np.maximum(e / np.max(whole), 1e-30)))
    return np.array(own), np.array(overall), w


def band_end(x, fs):
    """Each measured octave's level in the 20 ms that end at 95 % of the file, against its
    own loudest 20 ms, and against the loudest 20 ms of the whole response (dB): how far
    every band has died away before the file stops."""
    own, overall, w = band_levels(x, fs)
    k = int(0.95 * x.shape[1]) // w - 1
    return [float(lv[k]) for lv in own], [float(lv[k]) for lv in overall]


def bass_ratio(bands):
    """125 Hz and 250 Hz T30 over 500 Hz and 1 kHz T30."""
    return (bands[0] + bands[1]) / (bands[2] + bands[3]) if None not in bands[:4] else None


def measure(x, fs):
    """Decay figures of one response at its own rate."""
    y = mid_band(x, fs)
    energy = np.sum(y * y, axis=0)
    edc = schroeder_db(energy)
    split = onset(x) + int(round(0.08 * fs))
    c80 = (10.0 * math.log10(np.sum(energy[:split]) / np.sum(energy[split:]))
           if split < x.shape[1] and np.sum(energy[split:]) > 0 else None)
    return dict(bands=octave_t30(x, fs), t20=decay_fit(edc, fs, -5.0, -25.0),
                edt=decay_fit(edc, fs, 0.0, -10.0), c80=c80)


def tube_echo(x, fs, period):
    """Echo at the given delay from the real cepstrum of the response's first 100 ms:
    the size of its peak there against the largest elsewhere from half to one and a
    half times the delay."""
    y = np.sum(x, axis=0)[onset(x):onset(x) + int(0.1 * fs)]
    size = fft_size(2 * len(y))
    c = np.fft.irfft(np.log(np.abs(np.fft.rfft(y, size)) + 1e-9), size)
    k = int(round(period * fs))
    near = np.abs(c[k - 1:k + 2]).max()
    others = np.abs(np.concatenate([c[k // 2:k - 2], c[k + 3:3 * k // 2]])).max()
    return float(near), float(others)


def spectrum_band(x, fs):
    """The whole response's spectrum, smoothed over a third of an octave: its peak and the
    span around the peak that stays within 10 dB of it (Hz)."""
    size = fft_size(x.shape[1])
    p = np.sum(np.abs(np.fft.rfft(x, size, axis=1)) ** 2, axis=0)
    grid, db = smooth_db(p, np.fft.rfftfreq(size, 1.0 / fs), 1.0 / 3.0)
    k = lo = hi = int(np.argmax(db))
    while lo > 0 and db[lo - 1] >= db[k] - 10.0:
        lo -= 1
    while hi < len(db) - 1 and db[hi + 1] >= db[k] - 10.0:
        hi += 1
    return dict(peak=2.0 ** grid[k], lo=2.0 ** grid[lo], hi=2.0 ** grid[hi])


def ring_peaks(x, fs, skip=0.05):
    """Resonances of the ring: peaks of the spectrum (smoothed over 1/24 octave) of the
    response from `skip` after the strike, past the knock, to the end of the late window,
    strongest first, as (Hz, dB against the strongest); peaks closer than a third of an
    octave to a stronger one are the same resonance and left out."""
    start = onset(x) + int(skip * fs)
    end = max(start + int(0.02 * fs), int(late_window(x, fs)[1] * fs))
    seg = x[:, start:end]
    size = fft_size(4 * seg.shape[1])
    p = np.sum(np.abs(np.fft.rfft(seg, size, axis=1)) ** 2, axis=0)
    grid, db = smooth_db(p, np.fft.rfftfreq(size, 1.0 / fs), 1.0 / 24.0)
    local = [i for i in range(1, len(db) - 1) if db[i] >= db[i - 1] and db[i] > db[i + 1]]
    kept = []
    for i in sorted(local, key=lambda i: -db[i]):
        if all(abs(grid[i] - grid[j]) >= 1.0 / 3.0 for j in kept):
            kept.append(i)
    return [(2.0 ** grid[i], db[i] - db[kept[0]]) for i in kept]


def band_duration(x, fs, lo, hi, drop=30.0):
    """Seconds from the loudest 10 ms of the lo..hi band until it has fallen `drop` dB
    below them for good."""
    y = band_pass_fft(x, fs, lo, hi)
    w = int(0.01 * fs)
    e = np.sum(y * y, axis=0)[:x.shape[1] // w * w].reshape(-1, w).sum(axis=1)
    lev = 10.0 * np.log10(np.maximum(e, 1e-30))
    k = int(np.argmax(lev))
    loud = np.nonzero(lev[k:] >= lev[k] - drop)[0]
    return (loud[-1] + 1) * w / fs


def direct_level(x, fs):
    """Peak of the direct sound: the largest sample within 0.25 ms of the onset."""
    i = onset(x)
    r = int(0.00025 * fs)
    return float(np.max(np.abs(x[:, max(0, i - r):i + r + 1])))


def early_gap(x, fs, start=0.003, end=0.015):
    """The loudest sample from `start` to `end` after the direct sound, in dB against the
    direct sound's peak."""
    i = onset(x)
    peak = np.max(np.abs(x[:, i + int(start * fs):i + int(end * fs)]))
    return 20.0 * math.log10(peak / direct_level(x, fs))


# ---------------------------------------------------------------------------------------
# Voicing measures of the small spaces, and how every band ends

FADE_SECONDS = 0.02           # a file's end fade: this long, or its last tenth if shorter
FADE_WINDOW = 0.01            # band levels before the fade over windows this long
FADE_END_DB = -60.0           # every band this far under its own loudest window by then


def fade_start(n, fs):
    """First frame of a file's end fade."""
    return n - max(8, min(int(FADE_SECONDS * fs), n // 10))


def reversed_octave_energy(x, fs):
    """Energy over time (channels summed) of each measured octave, through two band-pass
    sections an octave wide run backwards in time: the filter's own ringing then lies
    before the response, not after it, and a band's tail is the sound's own."""
    out = []
    for b in MEASURED_BANDS:
        h = cached_cascade_ir((("bp", BAND_CENTRES[b], math.sqrt(2.0)),) * 2, fs, 1 << 14)
        y = convolve_causal(x[:, ::-1], h)[:, ::-1]
        out.append(np.sum(y * y, axis=0))
    return out


def band_fade_levels(x, fs, until=None):
    """Each measured octave's level in the FADE_WINDOW that ends where the end fade begins
    (or at `until`), against the band's own loudest window (windows laid back from there to
    the start; dB): how far each band has died away before the fade cuts it."""
    n = x.shape[1]
    stop = fade_start(n, fs) if until is None else until
    w = max(1, int(round(FADE_WINDOW * fs)))
    k = stop // w
    out = []
    for energy in reversed_octave_energy(x, fs):
        e = energy[stop - k * w:stop].reshape(k, w).sum(axis=1)
        out.append(float(10.0 * np.log10(max(e[-1], 1e-300) / np.max(e))))
    return out


def broadband_t30(x, fs):
    """T30 of the whole, unfiltered response: a lone high mode ringing on shows here even
    where the mid band of the decay figure misses it."""
    return decay_fit(schroeder_db(np.sum(x * x, axis=0)), fs, -5.0, -35.0)


def power_spectrum(x, fs):
    size = fft_size(2 * x.shape[1])
    return (np.sum(np.abs(np.fft.rfft(x, size, axis=1)) ** 2, axis=0),
            np.fft.rfftfreq(size, 1.0 / fs))


def pink_level(p, f, lo, hi):
    """Mean power of the response over lo..hi Hz weighted as pink noise plays it (equal
    weight per octave), in dB."""
    sel = (f >= lo) & (f < hi)
    return 10.0 * math.log10(np.sum(p[sel] / f[sel]) / np.sum(1.0 / f[sel]))


def low_end(x, fs):
    """Pink noise through the response: its 40-160 Hz level against 500 Hz - 2 kHz (dB)."""
    p, f = power_spectrum(x, fs)
    return pink_level(p, f, 40.0, 160.0) - pink_level(p, f, 500.0, 2000.0)


def low_mode(x, fs, lo=150.0, hi=300.0):
    """The strongest resonance from lo to hi Hz: (Hz, its peak in the 1/24-octave spectrum
    against the 500 Hz - 2 kHz level in dB, its decay: T20 of the third of an octave
    around it in s). The third-octave filter runs backwards in time, so that its own
    ringing lies before the response instead of lengthening its decay."""
    p, f = power_spectrum(x, fs)
    grid, db = smooth_db(p, f, 1.0 / 24.0)
    sel = (grid >= math.log2(lo)) & (grid < math.log2(hi))
    k = int(np.argmax(np.where(sel, db, -1e9)))
    fc = 2.0 ** grid[k]
    q = 1.0 / (2.0 ** (1.0 / 6.0) - 2.0 ** (-1.0 / 6.0))
    h = cached_cascade_ir((("bp", fc, q), ("bp", fc, q)), fs, 1 << 14)
    y = convolve_causal(x[:, ::-1], h)[:, ::-1]
    t = decay_fit(schroeder_db(np.sum(y * y, axis=0)), fs, -5.0, -25.0)
    return fc, float(db[k] - pink_level(p, f, 500.0, 2000.0)), t


def honk(x, fs, lo=1000.0, hi=2000.0):
    """The largest rise of the 1/6-octave spectrum from lo to hi Hz over the median level
    of 250 Hz - 4 kHz (dB): a can's resonance in the voice band."""
    p, f = power_spectrum(x, fs)
    grid, db = smooth_db(p, f, 1.0 / 6.0)
    band = db[(grid >= math.log2(lo)) & (grid < math.log2(hi))]
    ref = np.median(db[(grid >= math.log2(250.0)) & (grid < math.log2(4000.0))])
    return float(np.max(band) - ref)


def focus_echo(x, fs, lo=0.03, hi=0.07):
    """Autocorrelation of the 2-8 kHz envelope's fluctuation 20-300 ms after the direct
    sound, its largest value at lags lo..hi: a focusing or flutter echo (value, lag s)."""
    start = onset(x)
    a, b = start + int(0.02 * fs), start + int(0.3 * fs)
    smooth = np.ones(int(0.0005 * fs)) / int(0.0005 * fs)
    band = band_pass_fft(x, fs, 2000.0, 8000.0)[:, a:b]
    env = np.convolve(np.sum(band * band, axis=0), smooth, mode="same")
    return fluctuation_autocorrelation(env, fs, lo, hi)


def longest_band(bands):
    """Centre (Hz) of the octave, 125 Hz ... 8 kHz, with the longest T30."""
    known = [(t, BAND_CENTRES[b]) for t, b in zip(bands, MEASURED_BANDS) if t is not None]
    return max(known)[1]


# ---------------------------------------------------------------------------------------
# What each space promises

METAL_SHELLS = ["Coffee Can Echo", "Metal Lunch Pail", "Altoids Tin", "Tin Can Telephone"]
# the matchbox is damped too, but rings where a 5 cm box can: high (see VOICING)
DAMPED = ["Plastic Bucket", "Cardboard Box Fort", "Foam Whisper Room", "Shoe Box Practice Amp"]
BRIGHT_ROOMS = ["Motel Bathroom", "Cargo Container", "Abandoned Shipyard", "Airship Hangar"]
# parallel hard walls: (wall distance in metres) for the flutter period
FLUTTER_ROOMS = {"Motel Bathroom": 1.8, "Brick Alleyway": 3.6, "Cargo Container": 2.35,
                 "Maintenance Shaft": 2.2, "Empty Grain Silo": 9.0,
                 "Concrete Stadium Tunnel": 6.0}
COFFEE_CAN_TUBE = 0.17 + 0.61 * 0.075      # length plus the open end's correction


def _band(hz):
    return lambda x, fs, m: m["bands"][BAND_CENTRES.index(hz) - 1] or 0.0


def _mode(i):
    return lambda x, fs, m: low_mode(x, fs)[i]


def _voice(k):
    return lambda x, fs, m: m["loud"][k] - m["medians"][k]


def _cavity_mode(hz):
    """How far under the ring's strongest resonance the one within a sixth of an octave of
    hz lies (dB; -inf when there is none)."""
    return lambda x, fs, m: max([db for f, db in ring_peaks(x, fs) if abs(math.log2(f / hz)) <= 1.0 / 6.0]
                                + [-math.inf])


# What makes each small space sound like the thing it is, by measure: (space, measure,
# value of (x, fs, figures), at least, at most)
VOICING = [
    ("Altoids Tin", "T30 2 kHz s", _band(2000), 0.0, 0.5),
    ("Altoids Tin", "T30 4 kHz s", _band(4000), 0.0, 0.5),
    ("Altoids Tin", "T30 8 kHz s", _band(8000), 0.0, 0.5),
    ("Altoids Tin", "broadband T30 s", lambda x, fs, m: broadband_t30(x, fs), 0.31, 0.56),
    ("Altoids Tin", "1.8 kHz cavity mode dB", _cavity_mode(1805.0), -20.0, 0.0),
    ("Altoids Tin", "2.9 kHz cavity mode dB", _cavity_mode(2858.0), -20.0, 0.0),
    ("Plastic Bucket", "150-300 Hz mode dB re 0.5-2 kHz", _mode(1), -math.inf, 8.0),
    ("Plastic Bucket", "its decay s", _mode(2), 0.0, 0.20),
    ("Plastic Bucket", "its Q", lambda x, fs, m: math.pi * low_mode(x, fs)[0] * low_mode(x, fs)[2] / 6.9078,
     0.0, 20.0),
    ("Plastic Bucket", "broadband T30 s", lambda x, fs, m: broadband_t30(x, fs), 0.15, 0.27),
    ("Plastic Bucket", "low voice LU re median", _voice("low voice"), -3.0, 3.0),
    ("Plastic Bucket", "high voice LU re median", _voice("high voice"), -3.0, 3.0),
    ("Shoe Box Practice Amp", "T30 125 Hz s", _band(125), 0.0, 0.16),
    ("Shoe Box Practice Amp", "T30 250 Hz s", _band(250), 0.0, 0.16),
    ("Cardboard Box Fort", "pink 40-160 Hz dB re 0.5-2 kHz", lambda x, fs, m: low_end(x, fs), -3.0, 3.0),
    ("Carpeted Closet", "T30 125 Hz s", _band(125), 0.0, 0.21),
    ("Carpeted Closet", "T30 250 Hz s", _band(250), 0.0, 0.21),
    ("Matchbox Chamber", "longest-ringing octave Hz", lambda x, fs, m: longest_band(m["bands"]),
     2000.0, math.inf),
    ("Matchbox Chamber", "T30 500 Hz s", _band(500), 0.0, 0.08),
    ("Matchbox Chamber", "T20 s", lambda x, fs, m: m["t20"], 0.0, 0.3),
    ("Tin Can Telephone", "1-2 kHz honk dB", lambda x, fs, m: honk(x, fs), 6.0, 10.0),
    ("Graffiti Skate Bowl", "focus echo at 30-70 ms", lambda x, fs, m: focus_echo(x, fs)[0], 0.3, math.inf),
]
STEREO_OBJECT_CORRELATION = (-0.2, 0.4)   # a pair of microphones close to the object

DESCRIPTIONS = {
    "Shallow Cave": "Sea cave under a low rock roof, open at its wide mouth: a dense, rough one-and-a-half-second wash with close early reflections off the roof.",
    "Glacier Cathedral": "Vast ice nave over a snow floor: a breath of silence, then six seconds of cold, glassy bloom that fades soft.",
    "Abandoned Shipyard": "Inside a rusted sheet-steel building shed, open at one end onto the slipway: bright, clangy four-second spread.",
    "Airship Hangar": "Enormous steel hall: a slow, distant, bright tail of over six seconds.",
    "Desert Church Hall": "Adobe walls and a timber roof: warm, even, roomy two-second decay.",
    "Flooded Subway Platform": "Long tiled tube over standing water: a hollow, drawn-out wash with a glossy top.",
    "Empty Grain Silo": "Tall concrete cylinder, heard from its middle: a gap, then a long, ringing decay with a slow 50 ms flutter across it.",
    "Old Water Reservoir": "Tall brick vaults above still water: a gap, then a dark, heavy four-and-a-half-second swell.",
    "Concrete Stadium Tunnel": "Concrete passage open at both ends: short slap, then a mid-bright, fluttering two seconds.",
    "Graffiti Skate Bowl": "Covered indoor concrete bowl: hard, focused one-second slap that rolls around.",
    "Brick Alleyway": "Two brick walls 3.6 m apart under open sky: quick, rattling flutter echo.",
    "Rooftop Atrium": "Glass roof over planting: airy, bright but softened three-second shimmer.",
    "Railway Car Interior": "Steel carriage with seats: short, boxy, slightly metallic half-second.",
    "Cargo Container": "Steel box: tight, ringing, zingy flutter between the walls over a booming low end.",
    "Boiler Room": "Concrete room full of machinery: dense, dull, cluttered one-and-a-half seconds.",
    "Maintenance Shaft": "Narrow vertical concrete shaft: fast flutter climbing away overhead.",
    "Vinyl Listening Booth": "Small wood-panelled booth: warm, short, intimate.",
    "Motel Bathroom": "Tiled bathroom: bright, splashy, short, with a tight flutter.",
    "Carpeted Closet": "Clothes and carpet: a dead, muffled pocket of air.",
    "Foam Whisper Room": "Foam-lined room: almost dry, soft and close, without boom.",
    "Cardboard Box Fort": "Cardboard boxes taped together: papery, dull and boxy, very short.",
    "Shoe Box Practice Amp": "A tiny speaker in a cardboard cabinet: mid-forward, honky, boxy.",
    "Coffee Can Echo": "Talking into a steel can: tinny ring with the can's quick tube echo.",
    "Metal Lunch Pail": "Tin pail: bright clank with a long metallic shimmer.",
    "Plastic Bucket": "Under a plastic bucket: hollow, dull, damped thud with no ring.",
    "Ceramic Pitcher": "Glazed pitcher: a vowel-like body of two resonances (1.5 and 3.8 kHz) with a soft chime.",
    "Glass Vase": "Glass vase: a bottle-like 230 Hz hoot that lingers under a glassy, sustained ring.",
    "Tin Can Telephone": "Two cans and a string: narrow, buzzy, telephone-band voice.",
    "Altoids Tin": "Tiny steel tin: small, high, tinny ring around 4 kHz.",
    "Matchbox Chamber": "A matchbox: minuscule, papery, nasal, gone at once.",
}


def analyse(name):
    with open(os.path.join(IMPULSE_DIR, name + ".wav"), "rb") as f:
        x, fs, bits = decode_wav(f.read())
    h = engine_response(x, fs)
    m = measure(x, fs)
    m.update(rate=fs, channels=x.shape[0], bits=bits, frames=x.shape[1],
             loud={k: wet_loudness(h, loop) for k, loop in PROGRAMMES.items()},
             x=x, balance=balance(h) if x.shape[0] == 2 else None)
    m.update(late_ring(x, fs), pink=m["loud"]["pink"], drums=m["loud"]["drums"])
    return m


def balance(h):
    """Left minus right wet loudness (LU) with every programme, each channel measured
    on its own."""
    silent = np.zeros(h.shape[1])
    return {name: wet_loudness(np.vstack([h[0], silent]), loop)
            - wet_loudness(np.vstack([h[1], silent]), loop) for name, loop in PROGRAMMES.items()}


def flutter_of(m):
    ratio, period = flutter(m["x"], m["rate"])
    return ratio, period


def checks(rows, ms):
    """Every target as (name, passed, detail)."""
    out = []
    for k, limit in SPREAD_LU.items():
        v = [m["loud"][k] for m in ms]
        out.append(("%s spread" % k, max(v) - min(v) <= limit,
                    "%.1f LU (%s %.1f .. %s %.1f), at most %.1f" % (
                        max(v) - min(v), rows[int(np.argmin(v))]["name"], min(v),
                        rows[int(np.argmax(v))]["name"], max(v), limit)))
    medians = {k: float(np.median([m["loud"][k] for m in ms])) for k in SPREAD_LU}
    by_name = {r["name"]: m for r, m in zip(rows, ms)}
    for r, m in zip(rows, ms):
        name = r["name"]
        if name in METAL_SHELLS:
            out.append(("metal ring " + name, m["centroid"] >= METAL_CENTROID_HZ
                        and m["share200"] <= METAL_SHARE_200,
                        "centroid %.0f Hz, below 200 Hz %.0f %%" % (m["centroid"],
                                                                   100 * m["share200"])))
        if r["kind"] == "object" or name in DAMPED:
            out.append(("no boom " + name, m["share150"] <= OBJECT_SHARE_150,
                        "below 150 Hz %.0f %%" % (100 * m["share150"])))
        if name in DAMPED:
            # short, the highs going first, and no low band that both lasts and matters
            b = m["bands"]
            boom = (b[0] or 0.0) / (b[3] or 1.0)
            ok = (m["t20"] < 0.3 and ((b[5] or 0.0) <= (b[3] or 0.0) or m["centroid"] < 1500.0)
                  and (boom <= 2.0 or m["share150"] <= 0.1))
            out.append(("damped, dull " + name, ok,
                        "T20 %.3f s, T30 4 kHz / 1 kHz %.2f, centroid %.0f Hz, 125 Hz / 1 kHz "
                        "%.2f, below 150 Hz %.0f %%" % (m["t20"], (b[5] or 0.0) / (b[3] or 1.0),
                                                        m["centroid"], boom, 100 * m["share150"])))
        if name in BRIGHT_ROOMS:
            # air alone gives 4 kHz a decay of 0.161 / (4 m) = 6.1 s; in a hall that
            # caps the ratio whatever the walls do
            b = m["bands"]
            ratio = (b[5] or 0.0) / (b[3] or 1.0)
            air = 0.161 / (4.0 * 0.0066)
            limit = min(0.7, 0.9 * air / (air + b[3]))
            out.append(("bright " + name, ratio >= limit and m["centroid"] >= 1500.0,
                        "T30 4 kHz / 1 kHz %.2f (at least %.2f), centroid %.0f Hz" % (
                            ratio, limit, m["centroid"])))
        if name in FLUTTER_ROOMS:
            ratio, period = m["flutter"]
            out.append(("flutter " + name, ratio >= FLUTTER_RATIO,
                        "%.2f x noise at %.1f ms (walls %.1f ms)" % (
                            ratio, 1e3 * period, 2e3 * FLUTTER_ROOMS[name] / 343.0)))
        if name in BIG_ROOMS:
            gap = early_gap(m["x"], m["rate"])
            out.append(("early gap " + name, gap <= EARLY_GAP_DB,
                        "3-15 ms after the direct sound at most %+.1f dB" % gap))
        if name == "Shoe Box Practice Amp":
            b = spectrum_band(m["x"], m["rate"])
            out.append(("mid-forward " + name, b["lo"] <= AMP_BAND_HZ[0] and b["hi"] >= AMP_BAND_HZ[1]
                        and AMP_PEAK_HZ[0] <= b["peak"] <= AMP_PEAK_HZ[1],
                        "-10 dB band %.0f-%.0f Hz, peak %.0f Hz" % (b["lo"], b["hi"], b["peak"])))
        if name == "Altoids Tin" and "Metal Lunch Pail" in by_name:
            tin = ring_peaks(m["x"], m["rate"])[0][0]
            pail = ring_peaks(by_name["Metal Lunch Pail"]["x"], by_name["Metal Lunch Pail"]["rate"])[0][0]
            out.append(("high ring " + name, tin >= TIN_RING_HZ and tin >= 2.0 * pail,
                        "main ring %.0f Hz, the lunch pail's %.0f Hz" % (tin, pail)))
        if name == "Glass Vase":
            d = band_duration(m["x"], m["rate"], HOOT[0], HOOT[1])
            out.append(("hoot " + name, d >= HOOT[2],
                        "%.0f-%.0f Hz lasts %.2f s to -30 dB" % (HOOT[0], HOOT[1], d)))
        if name == "Ceramic Pitcher":
            peaks = ring_peaks(m["x"], m["rate"])
            out.append(("body " + name, len(peaks) > 1 and peaks[1][1] >= -BODY_RESONANCES_DB,
                        "resonances " + ", ".join("%.0f Hz %+.1f dB" % p for p in peaks[:3])))
        if name == "Cargo Container":
            pulse = early_gap(m["x"], m["rate"], 0.003, 0.003 + 2.0 * FLUTTER_ROOMS[name] / 343.0)
            out.append(("first flutter pulse " + name, pulse <= CONTAINER_PULSE_DB,
                        "%+.1f dB against the direct sound" % pulse))
            out.append(("bass " + name, m["share150"] >= CONTAINER_BASS,
                        "tail below 150 Hz %.1f %%" % (100 * m["share150"])))
        if name == "Coffee Can Echo":
            at, others = tube_echo(m["x"], m["rate"], 2 * COFFEE_CAN_TUBE / 343.0)
            out.append(("tube echo " + name, at >= 2.0 * others,
                        "cepstrum %.3f at %.2f ms, %.3f elsewhere" % (
                            at, 2e3 * COFFEE_CAN_TUBE / 343.0, others)))
        for space, what, value, lo, hi in VOICING:
            if space == name:
                v = value(m["x"], m["rate"], dict(m, medians=medians))
                out.append(("%s %s" % (what, name), lo <= v <= hi,
                            "%.3g (%s .. %s)" % (v, "%.3g" % lo, "%.3g" % hi)))
        fades = band_fade_levels(m["x"], m["rate"])
        out.append(("bands end before the fade " + name, max(fades) <= FADE_END_DB,
                    "125 Hz ... 8 kHz %s dB" % " ".join("%.0f" % v for v in fades)))
        if r["kind"] == "object" and m["channels"] == 2:
            corr = late_correlation(m["x"])
            lo, hi = STEREO_OBJECT_CORRELATION
            out.append(("stereo " + name, lo <= corr <= hi, "late correlation %+.2f" % corr))
        if m["balance"] is not None:
            worst = max(m["balance"], key=lambda k: abs(m["balance"][k]))
            out.append(("balance " + name, abs(m["balance"][worst]) <= BALANCE_LU,
                        "left - right %+.2f LU at worst (%s)" % (m["balance"][worst], worst)))
        if r["kind"] == "room":
            ends, overall = band_end(m["x"], m["rate"])
            # a band that never rose far above silence is done once it is inaudible
            tiny = m["t20"] < TINY_ROOM
            out.append(("every band dies " + name,
                        all(e <= BAND_END_DB or (tiny and o <= BAND_INAUDIBLE_DB)
                            for e, o in zip(ends, overall)),
                        "at 95 %% of the file, 125 Hz ... 8 kHz %s dB (%s against the loudest)" % (
                            " ".join("%.0f" % v for v in ends), " ".join("%.0f" % v for v in overall))))
            mid = m["bands"][2:4]
            ratio = bass_ratio(m["bands"])
            if None not in mid and np.mean(mid) >= 1.0:
                out.append(("bass ratio " + name, ratio is not None and ratio <= BASS_RATIO_MAX,
                            "%.2f (mid T30 %.2f s)" % (ratio, np.mean(mid))))
            s = m["seam"]
            out.append(("seam " + name, s["dip"] <= SEAM_DIP_DB and s["excess"] <= SEAM_EARLY_DB,
                        "dip %.1f dB, early excess %+.1f dB, density rise %.2f / 10 ms" % (
                            s["dip"], s["excess"], s["density_jump"])))
    rooms = [(r, m) for r, m in zip(rows, ms) if r["kind"] == "room"]
    for i, (ra, a) in enumerate(rooms):
        for rb, b in rooms[i + 1:]:
            ta = np.mean([a["bands"][2], a["bands"][3]])
            tb = np.mean([b["bands"][2], b["bands"][3]])
            dt = abs(ta / tb - 1.0)
            dc = abs(a["c80"] - b["c80"])
            dz = abs(a["centroid"] / b["centroid"] - 1.0)
            if not (dt > 0.15 or dc > 2.0 or dz > 0.15):
                out.append(("distinct %s / %s" % (ra["name"], rb["name"]), False,
                            "mid T30 %.2f / %.2f s, C80 %.1f dB, centroid %.0f %%" % (
                                ta, tb, dc, 100 * dz)))
    return out


PROGRAMMES = None


def read_phrase():
    """The dry phrase as a mono float signal at 48 kHz (decoded with oggdec)."""
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "phrase.wav")
        subprocess.run(["oggdec", "-Q", "-b", "16", "-o", out, PHRASE], check=True)
        with open(out, "rb") as f:
            x, fs, _ = decode_wav(f.read())
    return resample(np.mean(x, axis=0, keepdims=True), fs, ENGINE_RATE)[0]


def smooth_db(power, freqs, octaves):
    """Power spectrum smoothed over a fraction of an octave, in dB."""
    lf = np.log2(np.maximum(freqs, 1.0))
    grid = np.arange(np.log2(50.0), np.log2(16000.0), 1.0 / 48.0)
    vals = np.interp(grid, lf, power)
    w = max(1, int(round(octaves * 48)))
    return grid, 10.0 * np.log10(np.convolve(vals, np.ones(w) / w, mode="same") + 1e-30)


def listen_figures(dry, h):
    """What to listen for, measured on the phrase played fully wet: the sharpest
    spectral peak of the wet over the dry sound (dB above its third-octave
    surroundings: metallic), the wet level's largest rise after the phrase has stopped
    (swelling; its 200 ms course from 100 ms after the phrase on), the roughness of the
    dying tail (std of its 5 ms level around that course: grainy), and the wet low end against the dry (below 150 Hz: boomy)."""
    n = len(dry) + h.shape[1]
    size = fft_size(n)
    wet = np.fft.irfft(np.fft.rfft(dry, size) * np.fft.rfft(h, size, axis=1), size,
                       axis=1)[:, :n]
    f = np.fft.rfftfreq(size, 1.0 / ENGINE_RATE)
    pw = np.sum(np.abs(np.fft.rfft(wet, size, axis=1)) ** 2, axis=0)
    pd = np.abs(np.fft.rfft(dry, size)) ** 2
    _, fine = smooth_db(pw / np.maximum(pd, 1e-30 * pd.max()), f, 1.0 / 24.0)
    _, broad = smooth_db(pw / np.maximum(pd, 1e-30 * pd.max()), f, 1.0 / 3.0)
    peak = float(np.max(fine - broad))
    env = envelope_db(wet, ENGINE_RATE, 0)
    end = int(np.nonzero(np.abs(dry) > 0.01 * np.max(np.abs(dry)))[0][-1] / (0.005 * ENGINE_RATE))
    after = env[end:]
    course = np.convolve(after, np.ones(40) / 40, mode="same")
    # the phrase's own quiet end can rise too; only a rise beyond it is the space's
    padded = np.concatenate([dry, np.zeros(h.shape[1])])[None, :]
    dry_course = np.convolve(envelope_db(padded, ENGINE_RATE, 0)[end:], np.ones(40) / 40,
                             mode="same")
    audible = np.nonzero(course[20:] < np.max(env) - 45.0)[0]
    stop = 20 + (audible[0] if len(audible) else len(course) - 40)
    rise = lambda c: float(np.max(c[20:max(stop, 21)] - c[20]))
    swell = rise(course) - max(0.0, rise(dry_course)) if len(course) > 80 else 0.0
    live = after > np.max(env) - 45.0
    grain = float(np.std((after - course)[20:-20][live[20:-20]])) if np.sum(live) > 80 else 0.0
    low = lambda p: np.sum(p[f < 150.0]) / np.sum(p)
    return dict(peak=peak, swell=swell, grain=grain, boom=float(low(pw) / low(pd)))


def listen(rows, ms):
    """Renders the phrase through every space and flags what sounds wrong."""
    dry = read_phrase()
    failed = 0
    print("listening: sharpest peak dB, swell after the phrase dB, tail roughness dB, "
          "low end wet/dry")
    for r, m in zip(rows, ms):
        v = listen_figures(dry, engine_response(m["x"], m["rate"]))
        m["listen"] = v
        flags = [w for w, bad in (("metallic", v["peak"] > 12.0), ("swelling", v["swell"] > 3.0),
                                  ("grainy", v["grain"] > 4.0), ("boomy", v["boom"] > 2.0)) if bad]
        failed += bool(flags)
        print("%-24s peak %5.1f  swell %4.1f  grain %4.1f  low %4.2f  %s" % (
            r["name"], v["peak"], v["swell"], v["grain"], v["boom"], " ".join(flags)))
    return failed


def fmt_time(v):
    if v is None:
        return "–"
    return ("%.2f" % v) if v >= 1.0 else ("%.3f" % v)


def doc_text(rows, ms):
    lines = [
        "# Built-in spaces",
        "",
        "The thirty responses in `resources/spaces/impulses/` are made by",
        "`tools/generate_spaces.py` from one design table, which also writes",
        "`resources/spaces/design.csv`; rerunning it (or `--check`) reproduces every file",
        "byte for byte. `tools/measure_spaces.py --doc` measures them and writes this page.",
        "",
        "Rooms are shoeboxes of a plausible size: the image-source method gives the direct",
        "sound and the early reflections, each filtered per octave by the surfaces it met",
        "and by the air. Under them a noise tail with the room's statistical energy grows",
        "in from the direct sound on, 3 dB down at first and at full level half way to the",
        "mixing time, so a big room's sparse first reflections never leave a hole before the",
        "tail. Its echoes start sparse, two thousand a second, and fill in with the square",
        "of the time until they are dense noise by the mixing time (the square root of the",
        "volume in milliseconds, at most a quarter of a second), so the echo density builds",
        "up smoothly instead of jumping to full density right after the direct sound.",
        "The tail decays in each octave at the rate Eyring's formula gives for the surfaces",
        "plus air absorption. Where two hard walls face each other (alley, container, shaft,",
        "silo, stadium tunnel, bathroom) the sound bouncing between them is added as a",
        "train of slightly irregular reflections at the walls' spacing: the flutter. Each",
        "channel is a microphone of its own, so the channels are decorrelated; the tails of",
        "the two are then mixed by frequency to the coherence two microphones at that",
        "spacing have in a diffuse field (sin(kd) / kd), so the bass is common to both, as",
        "in a real room. Tabulated absorption misses what drains a big room's bass (doors,",
        "windows, vents, panels), so in rooms of a second or more the 63-250 Hz octaves",
        "decay at most 1.2 times as long as 500 Hz - 1 kHz. A file ends only once every",
        "octave from 125 Hz to 8 kHz has died away.",
        "",
        "Last, the two channels' spectra are matched to their geometric mean over a",
        "twelfth of an octave (never finer than the response's own modes), through a",
        "minimum-phase filter: the fine structure, and so the decorrelation, stays, but",
        "the return sits in the centre whatever is played through it.",
        "",
        "Objects are modal: flexural modes of shells and panels, plate modes of bottoms and",
        "the air modes of cavities, computed from dimensions and material. Every mode",
        "loses energy inside the material (loss factor times frequency) and at the supports;",
        "the supports take most from the low, whole-body modes, so thin metal rings on in",
        "its upper modes and only clanks low, while plastic, cardboard and paper damp",
        "everything. A short, broad knock carries the low mids that the ring leaves out.",
        "Below 180 Hz both points around an object hear the same, above 300 Hz their own.",
        "The coffee can is also a tube closed at one end: sound comes back from its mouth,",
        "turned over, every round trip. The string telephone puts one can on each channel",
        "with the string carrying the sound back and forth. The overall absorption of a",
        "room, or the mounting damping of an object, is calibrated so that the decay lands",
        "on the designed value.",
        "",
        "## What each space is for",
        "",
        "| # | Space | Sound |",
        "|---|---|---|",
    ]
    for r in rows:
        lines.append("| %d | %s | %s |" % (r["index"], r["name"], DESCRIPTIONS[r["name"]]))
    lines += [
        "",
        "## Measures",
        "",
        "- **T30 per octave** (125 Hz ... 8 kHz): octave band, Schroeder backward",
        "  integration, line from -5 to -35 dB extrapolated to 60 dB; \"–\" where the band",
        "  does not get there or holds less than a thousandth of the energy.",
        "- **Decay**: the figure of `design.csv`: the 354 Hz - 2.83 kHz band, T20.",
        "- **EDT**: same band, line from 0 to -10 dB, times six.",
        "- **C80**: same band; energy in the first 80 ms after the direct sound over the",
        "  energy after, in dB.",
        "- **Tail centroid**: energy-weighted mean frequency of the late part (where the",
        "  decay curve runs from -10 to -40 dB); **< 150 Hz** its share below 150 Hz.",
        "- **Flutter**: autocorrelation of the 2-8 kHz envelope 20-300 ms after the direct",
        "  sound, its peak against that of noise with the same slow envelope; the period",
        "  is given where the peak is at least twice the noise's.",
        "- **Wet loudness** (LUFS): the response as the engine plays it (peak-normalised,",
        "  resampled to 48 kHz, scaled to 0.125 / sqrt of the larger channel energy),",
        "  fully wet, with a loop of pink noise and a drum loop (kick, snare with a 190 Hz",
        "  shell tone, hats; kick and snare equally loud, the hats 6 LU below) played",
        "  without end; BS.1770 integrated loudness. The C++ test",
        "  `tests/unit/SpaceCharacterTests.cpp` holds the spreads across the spaces, with",
        "  these and the kick-heavy loop and the two voices below, to %s." % ", ".join(
            "%s %.1f LU" % (k, v) for k, v in SPREAD_LU.items()),
        "",
        "| # | Space | Format | Seconds | T30 125 | 250 | 500 | 1k | 2k | 4k | 8k | Decay "
        "| EDT | C80 dB | Tail centroid Hz | < 150 Hz | Flutter ms | Pink LUFS | Drums LUFS |",
        "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|",
    ]
    for r, m in zip(rows, ms):
        fl = m.get("flutter")
        lines.append("| %d | %s | %d Hz / %d ch / %d bit | %.3f | %s | %s | %s | %s | %.0f | "
                     "%.0f %% | %s | %.1f | %.1f |" % (
                         r["index"], r["name"], m["rate"], m["channels"], m["bits"],
                         m["frames"] / m["rate"], " | ".join(fmt_time(v) for v in m["bands"]),
                         fmt_time(m["t20"]), fmt_time(m["edt"]),
                         "–" if m["c80"] is None else "%+.1f" % m["c80"], m["centroid"],
                         100 * m["share150"],
                         "%.1f" % (1e3 * fl[1]) if fl and fl[0] >= FLUTTER_RATIO else "–",
                         m["pink"], m["drums"]))
    lines += ["", "Spread of the wet loudness: %s." % ", ".join(
        "%s %.1f LU" % (k, max(m["loud"][k] for m in ms) - min(m["loud"][k] for m in ms))
        for k in PROGRAMMES), ""]
    lines += [
        "## Balance and the end of the decay",
        "",
        "- **Balance** (LU): the left channel's wet loudness minus the right's, each measured",
        "  on its own as above, with five loops: pink noise, the drum loop, a kick-heavy",
        "  loop (a deeper, longer kick on five of the eight eighths), and two synthesised",
        "  formant voices (eight syllables on a moving pitch around 110 Hz and 215 Hz,",
        "  hissed consonants between). Held to %.0f LU on every programme." % BALANCE_LU,
        "- **Band ends** (dB): each octave's level, 125 Hz ... 8 kHz, in the 20 ms that end",
        "  at 95 %% of the file, against its own loudest 20 ms; rooms are held to %.0f dB, so" % BAND_END_DB,
        "  the low tail fades out inside the file instead of stopping with it. A band that",
        "  never rose far above silence, in a room deader than %.1f s (the closet, the foam" % TINY_ROOM,
        "  room, the box fort), counts as ended once it is %.0f dB below the response's loudest 20 ms:" % -BAND_INAUDIBLE_DB,
        "  running the file on for it would only pad it with silence.",
        "- **Bass ratio**: T30 at 125 and 250 Hz over T30 at 500 Hz and 1 kHz; held to %.1f" % BASS_RATIO_MAX,
        "  in rooms whose mid T30 is a second or more, as in real halls of stone and concrete.",
        "",
        "| # | Space | Pink | Drums | Kick-heavy | Low voice | High voice | Band ends dB (125 Hz ... 8 kHz) | Bass ratio |",
        "|---|---|---|---|---|---|---|---|---|",
    ]
    for r, m in zip(rows, ms):
        bal = m["balance"]
        cells = (["%+.1f" % bal[k] for k in PROGRAMMES] if bal is not None
                 else ["mono"] * len(PROGRAMMES))
        ends = " ".join("%.0f" % v for v in band_end(m["x"], m["rate"])[0])
        ratio = bass_ratio(m["bands"])
        lines.append("| %d | %s | %s | %s | %s |" % (
            r["index"], r["name"], " | ".join(cells), ends,
            "–" if ratio is None else "%.2f" % ratio))
    by_name = {r["name"]: m for r, m in zip(rows, ms)}

    def fig(name, what):
        m = by_name.get(name)
        return what(m["x"], m["rate"]) if m is not None else None
    amp = fig("Shoe Box Practice Amp", spectrum_band)
    pitcher = fig("Ceramic Pitcher", ring_peaks)
    container = by_name.get("Cargo Container")
    lines += [
        "",
        "## Early gap and the voices of the objects",
        "",
        "- **Early gap**: the loudest sample 3-15 ms after the direct sound against the direct",
        "  sound's peak (the floor bounce, within 3 ms, stays), in the five big halls: %s." % ", ".join(
            "%s %+.1f dB" % (n, fig(n, early_gap)) for n in BIG_ROOMS if n in by_name),
        "  The container's first flutter pulse (3 ms to one wall round trip): %+.1f dB; its" % (
            fig("Cargo Container", lambda x, fs: early_gap(x, fs, 0.003, 0.003 + 2.0 * 2.35 / 343.0))
            if container else float("nan")),
        "  tail's share below 150 Hz %.1f %%." % (100 * container["share150"] if container else float("nan")),
        "- **Practice amp**: whole-response spectrum over a third of an octave: peak %.0f Hz," % (
            amp["peak"] if amp else float("nan")),
        "  within 10 dB of it from %.0f Hz to %.0f Hz." % ((amp["lo"], amp["hi"]) if amp else (0, 0)),
        "- **Main ring**: strongest resonance (1/24 octave, a third of an octave apart) of the",
        "  ring from 50 ms after the strike to the end of the late window: Altoids Tin %.0f Hz," % (
            fig("Altoids Tin", ring_peaks)[0][0] if "Altoids Tin" in by_name else float("nan")),
        "  Metal Lunch Pail %.0f Hz; Ceramic Pitcher %s." % (
            fig("Metal Lunch Pail", ring_peaks)[0][0] if "Metal Lunch Pail" in by_name else float("nan"),
            ", ".join("%.0f Hz %+.1f dB" % p for p in pitcher[:2]) if pitcher else "–"),
        "- **Hoot**: how long the Glass Vase's 150-300 Hz band stays within 30 dB of its",
        "  loudest 10 ms: %.2f s." % (fig("Glass Vase", lambda x, fs: band_duration(x, fs, 150.0, 300.0))
                                     if "Glass Vase" in by_name else float("nan")),
        "",
        "## The small spaces' voicing",
        "",
        "- **Broadband T30**: the whole response, unfiltered, -5 to -35 dB: a lone high mode",
        "  ringing on shows here even where the mid band of the decay figure misses it.",
        "- **Cavity mode**: the ring's resonance (as for the main ring) within a sixth of an",
        "  octave of the tin's air modes, against its strongest.",
        "- **Mode** (150-300 Hz): the strongest peak of the 1/24-octave spectrum there against",
        "  the pink-weighted 500 Hz - 2 kHz level; its decay is the T20 of the third of an",
        "  octave around it, filtered backwards in time so that the filter's own ringing",
        "  does not lengthen it; Q = pi f T / 6.91.",
        "- **Voice re median**: the wet loudness of a voice loop against the median space's.",
        "- **Pink 40-160 Hz**: pink noise through the response, its 40-160 Hz level against",
        "  500 Hz - 2 kHz.",
        "- **Honk**: the largest rise of the 1/6-octave spectrum from 1 to 2 kHz over its",
        "  median from 250 Hz to 4 kHz.",
        "- **Focus echo**: the autocorrelation of the 2-8 kHz envelope's fluctuation, 20-300",
        "  ms after the direct sound, at its largest for lags of 30-70 ms.",
        "- **Bands before the fade**: each octave, 125 Hz ... 8 kHz, in the 10 ms before the",
        "  file's end fade (its last 20 ms, or last tenth) against its own loudest 10 ms;",
        "  every space is held to %.0f dB, so the fade only lands a tail that has died away." % FADE_END_DB,
        "",
        "| Space | Measure | Value | Held to |",
        "|---|---|---|---|",
    ]
    voicing_medians = {k: float(np.median([m["loud"][k] for m in ms])) for k in PROGRAMMES}
    for space, what, value, lo, hi in VOICING:
        m = by_name.get(space)
        if m is not None:
            v = value(m["x"], m["rate"], dict(m, medians=voicing_medians))
            lines.append("| %s | %s | %.3g | %s |" % (
                space, what, v, "%s .. %s" % ("%.3g" % lo if lo > -math.inf else "",
                                               "%.3g" % hi if hi < math.inf else "")))
    lines += [
        "",
        "| # | Space | Bands before the fade dB (125 Hz ... 8 kHz) | Late correlation |",
        "|---|---|---|---|",
    ]
    for r, m in zip(rows, ms):
        lines.append("| %d | %s | %s | %s |" % (
            r["index"], r["name"], " ".join("%.0f" % v for v in band_fade_levels(m["x"], m["rate"])),
            "%+.2f" % late_correlation(m["x"]) if m["channels"] == 2 else "mono"))
    lines += [""]
    return "\n".join(lines)


def main():
    global PROGRAMMES
    ap = argparse.ArgumentParser(description="Measure the built-in spaces.")
    ap.add_argument("--doc", action="store_true", help="rewrite docs/spaces.md")
    ap.add_argument("--listen", action="store_true",
                    help="render the dry phrase through every space and look for artefacts")
    ap.add_argument("--only", action="append", help="measure only this space (by name)")
    args = ap.parse_args()
    PROGRAMMES = programmes()
    rows = [r for r in design_rows() if not args.only or r["name"] in args.only]
    ms = []
    for r in rows:
        m = analyse(r["name"])
        if r["kind"] == "room":
            m["flutter"] = flutter_of(m)
            m["seam"] = seam(m["x"], m["rate"])
        ms.append(m)
        print("%2d %-24s pink %6.1f  drums %6.1f  centroid %5.0f  <150 %3.0f%%  <200 %3.0f%%"
              "  T20 %.3f  EDT %.3f  C80 %s%s" % (
                  r["index"], r["name"], m["pink"], m["drums"], m["centroid"],
                  100 * m["share150"], 100 * m["share200"], m["t20"], m["edt"],
                  "-" if m["c80"] is None else "%+.1f" % m["c80"],
                  "  flutter %.2f @ %.1f ms" % (m["flutter"][0], 1e3 * m["flutter"][1])
                  if "flutter" in m else ""))
    failed = 0
    for name, ok, detail in checks(rows, ms):
        failed += not ok
        print("%-4s %-40s %s" % ("ok" if ok else "FAIL", name, detail))
    if args.listen:
        failed += listen(rows, ms)
    if args.doc:
        with open(DOC, "w", encoding="utf-8") as f:
            f.write(doc_text(rows, ms))
    print("%d failed" % failed)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
