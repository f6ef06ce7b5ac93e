#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
# Vorn Lo-Fi Convolution Reverb - generates the thirty built-in impulse responses
# (resources/spaces/impulses/<Display Name>.wav) and the design table
# (resources/spaces/design.csv). tools/measure_spaces.py measures them and writes
# docs/spaces.md.
#
#   /usr/bin/python3 tools/generate_spaces.py           # writes the repo files
#   /usr/bin/python3 tools/generate_spaces.py --check   # regenerates in memory and
#                                                       # compares with the repo files
#
# Needs (Debian): python3-numpy. Everything is deterministic (fixed seeds, the legacy
# numpy RandomState stream, no time stamps), so a rerun reproduces the files byte for byte.
#
# Rooms are shoeboxes: early reflections come from the image-source method with
# per-octave wall reflection factors and air absorption; a statistically matched noise
# tail grows in under them from the direct sound on and takes over at the mixing time,
# its echoes sparse at first and filling in as the square of the time,
# decaying per octave band at the rate that Eyring's formula gives for the room's
# surfaces (plus air absorption), with independent noise for each channel, mixed to the
# coherence a diffuse field has between the two microphones; in rooms of a second or
# more the bass decays at most BASS_RATIO times as long as the mids. Rooms with
# two hard parallel walls add the sound bouncing between them (flutter). Objects are
# modal: shell, plate and cavity modes computed from the shape and the material, the
# low modes damped by the supports so the upper ones carry the ring, over a short knock.
# Last, a stereo response's two channels are matched in spectrum, so it sits centred.

import argparse
import hashlib
import math
import os
import struct
import sys
import time

import numpy as np

from measure_spaces import (BAND_CENTRES, FADE_WINDOW, band_fade_levels, band_levels, band_masks,
                            cascade_response, convolve_causal, decay_measure, decode_wav, fade_start,
                            fft_size, late_correlation, late_window, mid_band, reversed_octave_energy,
                            schroeder_db)
from measure_spaces import cached_cascade_ir as cascade_ir

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
IMPULSE_DIR = os.path.join(ROOT, "resources", "spaces", "impulses")
DESIGN_CSV = os.path.join(ROOT, "resources", "spaces", "design.csv")

SOUND_SPEED = 343.0
MAX_SECONDS = 9.0
PEAK = 10.0 ** (-1.0 / 20.0)          # -1 dBFS
ONSET_SECONDS = 0.0015                # the direct sound lands 1.5 ms into the file
BUILD_MAX = 0.25                      # echo density full by sqrt(volume) ms, at most this
BUILD_FLOOR = 2000.0                  # echoes a second in the late field at the start
BASS_RATIO = 1.2                      # a hall's 63-250 Hz decay at most this times 500 Hz-1 kHz
FADE_END_DB = -62.0                   # every octave this far down before the end fade
BAND_END_DB = -57.0                   # every octave this far down 5 % before the end,
BAND_INAUDIBLE_DB = -68.0             # or, in a room deader than TINY_ROOM seconds,
TINY_ROOM = 0.3                       # this far under the response's loudest 20 ms
BALANCE_OCTAVES = 1.0 / 12.0          # the channels' spectra are matched over this width
BALANCE_PASSES = 4

# ---------------------------------------------------------------------------------------
# Octave bands used for synthesis (see band_masks). Band 0 holds everything below
# 88 Hz, the last band everything above 11.3 kHz.
NUM_BANDS = len(BAND_CENTRES)

# Air absorption, energy attenuation coefficient m in 1/m (about 20 degC, 50 % RH).
AIR_M = np.array([0.00005, 0.0001, 0.0003, 0.0006, 0.0010, 0.0024, 0.0066, 0.021, 0.065])

# Random-incidence absorption coefficients per band (63 Hz ... 16 kHz).
ABSORPTION = {
    "rock":        [0.03, 0.04, 0.05, 0.06, 0.07, 0.08, 0.09, 0.10, 0.10],
    "sea_rock":    [0.03, 0.04, 0.05, 0.07, 0.10, 0.15, 0.22, 0.28, 0.32],  # wet, weed-grown
    "ice":         [0.09, 0.07, 0.05, 0.035, 0.03, 0.035, 0.04, 0.05, 0.06],
    "snow":        [0.10, 0.15, 0.30, 0.45, 0.55, 0.60, 0.65, 0.65, 0.65],
    "concrete":    [0.01, 0.01, 0.012, 0.015, 0.02, 0.02, 0.025, 0.03, 0.04],
    "rough_concrete": [0.06, 0.05, 0.045, 0.045, 0.05, 0.055, 0.06, 0.07, 0.08],
    "brick":       [0.05, 0.04, 0.035, 0.035, 0.04, 0.05, 0.07, 0.08, 0.09],
    "plaster":     [0.02, 0.02, 0.02, 0.03, 0.04, 0.05, 0.05, 0.06, 0.07],
    "drywall":     [0.35, 0.29, 0.10, 0.05, 0.04, 0.07, 0.09, 0.10, 0.10],
    "bath_panel":  [0.30, 0.25, 0.12, 0.06, 0.04, 0.03, 0.03, 0.03, 0.04],  # tub front, door
    "adobe":       [0.05, 0.06, 0.07, 0.08, 0.09, 0.10, 0.11, 0.12, 0.12],
    "tile":        [0.01, 0.01, 0.01, 0.01, 0.015, 0.02, 0.02, 0.03, 0.04],
    "fixtures":    [0.06, 0.08, 0.12, 0.18, 0.22, 0.25, 0.25, 0.25, 0.25],
    "water":       [0.008, 0.008, 0.008, 0.013, 0.015, 0.02, 0.025, 0.03, 0.04],
    "steel_sheet": [0.15, 0.12, 0.08, 0.05, 0.04, 0.04, 0.05, 0.06, 0.07],
    "corrugated":  [0.05, 0.05, 0.05, 0.05, 0.04, 0.04, 0.05, 0.06, 0.07],  # sealed steel box
    "rusty_sheet": [0.25, 0.22, 0.16, 0.12, 0.11, 0.11, 0.12, 0.13, 0.14],
    "glass_pane":  [0.30, 0.25, 0.18, 0.12, 0.07, 0.05, 0.04, 0.04, 0.05],
    "grain":       [0.15, 0.25, 0.35, 0.45, 0.50, 0.55, 0.55, 0.55, 0.55],
    "planting":    [0.10, 0.15, 0.25, 0.35, 0.45, 0.50, 0.55, 0.55, 0.55],
    "wood_panel":  [0.30, 0.28, 0.22, 0.17, 0.09, 0.10, 0.11, 0.12, 0.13],
    "wood_floor":  [0.15, 0.15, 0.11, 0.10, 0.07, 0.06, 0.07, 0.08, 0.09],
    "seating":     [0.15, 0.25, 0.40, 0.55, 0.60, 0.60, 0.60, 0.60, 0.60],
    "carpet":      [0.04, 0.08, 0.24, 0.57, 0.69, 0.71, 0.73, 0.75, 0.75],
    "clothes":     [0.35, 0.50, 0.70, 0.60, 0.70, 0.80, 0.80, 0.80, 0.80],  # a rail of them, deep
    "foam":        [0.15, 0.25, 0.55, 0.85, 0.95, 0.97, 0.98, 0.98, 0.98],
    "bass_trap":   [0.70, 0.85, 0.92, 0.95, 0.95, 0.95, 0.95, 0.95, 0.95],  # deep foam wedges
    # thin board lets the bass through (mass law) rather than holding it
    "cardboard":   [0.85, 0.65, 0.30, 0.15, 0.12, 0.12, 0.14, 0.16, 0.18],
    "machinery":   [0.20, 0.22, 0.25, 0.28, 0.30, 0.30, 0.30, 0.30, 0.30],
    "open":        [0.90] * 9,   # an opening to the outside: almost nothing comes back
}

# Structural materials for the modal objects: Young's modulus (Pa), density (kg/m^3),
# Poisson's ratio, loss factor (internal damping).
MATERIALS = {
    "steel":     (200e9, 7850.0, 0.30, 0.0008),
    "glass":     (70e9,  2500.0, 0.22, 0.0010),
    "ceramic":   (50e9,  2300.0, 0.25, 0.0030),
    "plastic":   (1.3e9, 905.0,  0.40, 0.0400),
    "cardboard": (1.5e9, 650.0,  0.30, 0.0800),
    "paper":     (2.0e9, 700.0,  0.30, 0.0600),
}

# ---------------------------------------------------------------------------------------
# The design table: one row per space, in preset order. rt60 is the designed broadband
# decay (T20 of the 354 Hz - 2.83 kHz band, see docs/spaces.md); rt60_min/rt60_max the
# tolerated range written to design.csv.
#
# Rooms: dims (x, y, z) in metres; surfaces (floor, ceiling, x0, x1, y0, y1) name
# absorption entries; src as fractions of the dims; dist = source-microphone distance
# along x in metres; spacing = distance between the two microphones along y;
# flutter = (axis, share[, cap, build-up]): the two hard walls facing each other across
# that axis keep a sound bouncing between them, which carries that share of the late
# energy (no bounce above cap times the direct sound, the train growing in over
# build-up seconds); gap = (seconds, dB): a big hall's late field stays that far down
# until its first walls answer; band_db: the late field's level per octave (a steel
# box's walls boom).
# Objects: a shape with its geometry and material (mount = loss factor added for the way
# the object is held or stands); see object_design(). The practice amp's speaker =
# (resonance, top) in Hz and breakup = (Hz, Q, dB) for its cone's honk; the vase's hoot
# = (Q, dB) of its Helmholtz resonance. The tin's panel_h is that of a sheet as stiff as
# its domed, beaded lid, not the bare 0.23 mm.

def room(name, rate, channels, bits, cls, dims, surfaces, rt60, rng, seed, src=(0.3, 0.45, 0.35),
         dist=4.0, spacing=0.6, chunks_before=(), chunks_mid=(), chunks_after=(), flutter=None,
         **voicing):
    row = dict(name=name, kind="room", rate=rate, channels=channels, bits=bits,
               material_class=cls, dims=dims, surfaces=surfaces, rt60=rt60,
               rt60_range=rng, seed=seed, src=src, dist=dist, spacing=spacing,
               chunks=(tuple(chunks_before), tuple(chunks_mid), tuple(chunks_after)))
    if flutter:
        row["flutter"] = flutter
    row.update(voicing)
    return row


def obj(name, rate, channels, bits, cls, shape, rt60, rng, seed,
        chunks_before=(), chunks_mid=(), chunks_after=(), **geometry):
    return dict(name=name, kind="object", rate=rate, channels=channels, bits=bits,
                material_class=cls, shape=shape, rt60=rt60, rt60_range=rng, seed=seed,
                chunks=(tuple(chunks_before), tuple(chunks_mid), tuple(chunks_after)),
                **geometry)


PRO_TAIL = ("LGWV", "ResU", "cue ", "LIST", "bext")
CUE_LIST = ("cue ", "LIST")

DESIGN = [
    room("Shallow Cave", 44100, 2, 24, "stone", (16.0, 11.0, 3.4),
         ("rock", "sea_rock", "sea_rock", "open", "sea_rock", "sea_rock"), 1.45, (1.05, 1.95), 101,
         dist=5.0, spacing=0.8),
    room("Glacier Cathedral", 48000, 2, 24, "stone", (52.0, 26.0, 30.0),
         ("snow", "ice", "ice", "ice", "ice", "ice"), 6.6, (4.9, 7.8), 102,
         src=(0.25, 0.45, 0.06), dist=16.0, spacing=1.0, gap=(0.015, -10.0),
         chunks_before=("JUNK",), chunks_after=PRO_TAIL),
    room("Abandoned Shipyard", 48000, 2, 24, "metal", (70.0, 32.0, 22.0),
         ("concrete", "steel_sheet", "rusty_sheet", "open", "rusty_sheet", "rusty_sheet"), 4.2, (3.2, 5.5), 103, src=(0.3, 0.4, 0.08), dist=14.0, spacing=1.6,
         gap=(0.015, -10.0)),
    room("Airship Hangar", 44100, 2, 24, "metal", (200.0, 50.0, 40.0),
         ("concrete", "steel_sheet", "rusty_sheet", "rusty_sheet", "rusty_sheet", "rusty_sheet"),
         6.5, (4.9, 8.5), 104, src=(0.4, 0.45, 0.03), dist=25.0, spacing=3.0),
    room("Desert Church Hall", 44100, 2, 24, "stone", (24.0, 12.0, 9.0),
         ("adobe", "wood_panel", "adobe", "adobe", "adobe", "adobe"), 2.62, (1.9, 3.3), 105,
         src=(0.2, 0.5, 0.18), dist=9.0, spacing=1.0),
    room("Flooded Subway Platform", 44100, 2, 24, "concrete", (110.0, 14.0, 6.0),
         ("water", "rough_concrete", "open", "open", "tile", "rough_concrete"), 3.4, (2.6, 4.4), 106,
         src=(0.4, 0.4, 0.28), dist=22.0, spacing=1.2),
    room("Empty Grain Silo", 44100, 2, 24, "concrete", (9.0, 9.0, 32.0),
         ("grain", "rough_concrete", "rough_concrete", "rough_concrete", "rough_concrete",
          "rough_concrete"), 5.7, (3.9, 6.8), 107, src=(0.4167, 0.45, 0.025), dist=1.5, spacing=0.8,
         flutter=(0, 2.6), gap=(0.015, -10.0)),
    room("Old Water Reservoir", 44100, 2, 24, "concrete", (40.0, 24.0, 11.0),
         ("water", "rough_concrete", "brick", "brick", "brick", "brick"), 4.4, (3.4, 5.8), 108,
         src=(0.25, 0.45, 0.16), dist=11.0, spacing=1.2, gap=(0.015, -10.0)),
    room("Concrete Stadium Tunnel", 44100, 2, 24, "concrete", (60.0, 6.0, 4.5),
         ("concrete", "rough_concrete", "open", "open", "rough_concrete", "rough_concrete"), 1.75, (1.25, 2.2), 109,
         src=(0.35, 0.4, 0.35), dist=4.0, spacing=0.8, flutter=(1, 1.5)),
    room("Graffiti Skate Bowl", 44100, 2, 24, "concrete", (14.0, 10.0, 5.0),
         ("rough_concrete", "concrete", "rough_concrete", "open", "rough_concrete", "rough_concrete"), 1.05, (0.8, 1.4),
         110, src=(0.3, 0.45, 0.3), dist=5.0, spacing=0.8, chunks_after=CUE_LIST, flutter=(1, 2.0)),
    room("Brick Alleyway", 48000, 2, 24, "stone", (28.0, 3.6, 14.0),
         ("rough_concrete", "open", "open", "open", "brick", "brick"), 0.8, (0.6, 1.05), 111,
         src=(0.25, 0.4, 0.12), dist=4.5, spacing=0.7, flutter=(1, 3.0),
         chunks_before=("JUNK",), chunks_after=PRO_TAIL),
    room("Rooftop Atrium", 44100, 2, 24, "glass", (22.0, 16.0, 18.0),
         ("planting", "glass_pane", "glass_pane", "glass_pane", "plaster", "glass_pane"), 3.15, (2.35, 4.1), 112, src=(0.3, 0.45, 0.1), dist=7.0, spacing=1.0),
    room("Railway Car Interior", 96000, 2, 24, "mixed", (20.0, 2.8, 2.3),
         ("seating", "plaster", "steel_sheet", "steel_sheet", "glass_pane", "glass_pane"),
         0.45, (0.34, 0.59), 113, src=(0.3, 0.5, 0.5), dist=3.0, spacing=0.5,
         chunks_before=("JUNK",), chunks_after=("LGWV", "bext")),
    room("Cargo Container", 44100, 2, 24, "metal", (11.9, 2.35, 2.39),
         ("wood_floor", "corrugated", "corrugated", "corrugated", "corrugated", "corrugated"), 1.35, (1.0, 1.75), 114, src=(0.25, 0.5, 0.55), dist=2.0, spacing=0.5,
         flutter=(1, 5.0, 0.6, 0.02), band_db=(10.0, 10.0, 3.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0)),
    room("Boiler Room", 44100, 2, 24, "concrete", (14.0, 9.0, 5.0),
         ("concrete", "concrete", "concrete", "machinery", "concrete", "machinery"), 1.5, (1.1, 1.95), 115, src=(0.3, 0.45, 0.3), dist=2.5, spacing=0.6),
    room("Maintenance Shaft", 44100, 2, 24, "concrete", (2.6, 2.2, 26.0),
         ("concrete", "open", "concrete", "concrete", "concrete", "concrete"), 2.1, (1.6, 2.75), 116, src=(0.4, 0.4, 0.04), dist=1.0, spacing=0.4,
         flutter=(1, 0.8)),
    room("Vinyl Listening Booth", 44100, 2, 24, "wood", (2.8, 2.4, 2.3),
         ("carpet", "wood_panel", "wood_panel", "wood_panel", "wood_panel", "wood_panel"),
         0.3, (0.22, 0.39), 117, src=(0.25, 0.5, 0.5), dist=1.4, spacing=0.3),
    room("Motel Bathroom", 44100, 2, 24, "ceramic", (2.7, 1.8, 2.4),
         ("tile", "plaster", "tile", "bath_panel", "tile", "tile"), 0.85, (0.64, 1.1), 118,
         src=(0.3, 0.5, 0.6), dist=1.2, spacing=0.3, flutter=(1, 0.55), chunks_after=CUE_LIST),
    room("Carpeted Closet", 48000, 2, 24, "carpet", (1.2, 1.8, 2.4),
         ("carpet", "drywall", "clothes", "drywall", "drywall", "clothes"), 0.16, (0.12, 0.21),
         119, src=(0.3, 0.4, 0.6), dist=0.55, spacing=0.25),
    room("Foam Whisper Room", 48000, 2, 24, "foam", (3.6, 3.0, 2.6),
         ("carpet", "bass_trap", "bass_trap", "foam", "bass_trap", "bass_trap"), 0.11, (0.08, 0.145), 120,
         src=(0.3, 0.5, 0.5), dist=1.0, spacing=0.3),
    room("Cardboard Box Fort", 44100, 2, 24, "cardboard", (1.5, 1.1, 1.0),
         ("carpet", "cardboard", "cardboard", "cardboard", "cardboard", "cardboard"),
         0.15, (0.11, 0.2), 121, src=(0.3, 0.4, 0.45), dist=0.5, spacing=0.2),
    obj("Shoe Box Practice Amp", 48000, 2, 24, "cardboard", "amp_box", 0.12, (0.09, 0.16), 122,
        chunks_mid=("junk",), box=(0.33, 0.20, 0.12), panel_h=0.0015, material="cardboard",
        speaker=(130.0, 7000.0), breakup=(1100.0, 0.6, 9.0), direct_db=6.0, box_db=-8.0, cavity_q=9.0,
        support=700.0, speaker_db=-16.0, fizz_seconds=0.015),
    obj("Coffee Can Echo", 44100, 2, 24, "metal", "can", 0.5, (0.37, 0.66), 123,
        radius=0.075, height=0.17, wall=0.00025, material="steel", mount=0.006, cavity_q=12.0,
        support=1200.0, tilt=0.0, radiates_from=100.0, tube_echo=0.4, thunk_db=12.0),
    obj("Metal Lunch Pail", 44100, 2, 24, "metal", "pail", 0.7, (0.52, 0.92), 124,
        box=(0.25, 0.17, 0.11), panel_h=0.0004, material="steel", mount=0.004, cavity_q=40.0,
        support=2000.0, tilt=-0.5, radiates_from=80.0, thunk_db=24.0),
    obj("Plastic Bucket", 48000, 2, 24, "plastic", "bucket", 0.2, (0.15, 0.27), 125,
        radius=0.135, height=0.30, wall=0.002, material="plastic", cavity_q=5.0, air_db=-8.0,
        support=850.0, radiates_from=200.0, thunk_db=11.0),
    obj("Ceramic Pitcher", 44100, 2, 24, "ceramic", "pitcher", 0.45, (0.34, 0.6), 126,
        radius=0.06, height=0.20, wall=0.005, material="ceramic", mount=0.002, cavity_q=8.0,
        air_db=-4.0),
    obj("Glass Vase", 44100, 2, 24, "glass", "vase", 0.8, (0.6, 1.05), 127,
        radius=0.05, height=0.25, wall=0.003, material="glass", mount=0.0015, cavity_q=4.0,
        hoot=(50.0, -25.0),
        neck_radius=0.02, neck_length=0.03, volume=0.0011, support=800.0, tilt=0.0, air_db=-16.0),
    obj("Tin Can Telephone", 44100, 2, 24, "mixed", "telephone", 0.046, (0.033, 0.057), 128,
        chunks_mid=("junk",), chunks_after=CUE_LIST, radius=0.037, height=0.11, wall=0.0002,
        material="steel", mount=0.04, cavity_q=12.0, string_length=6.0, string_speed=1200.0,
        band=(110.0, 7000.0), support=1200.0, tilt=0.0, breakup=(1400.0, 2.5, 3.0),
        variants=(dict(), dict(radius=0.0325, height=0.098, wall=0.00018))),
    obj("Altoids Tin", 44100, 2, 24, "metal", "tin", 0.42, (0.31, 0.56), 129,
        chunks_after=CUE_LIST, box=(0.095, 0.060, 0.020), panel_h=0.0005, material="steel",
        mount=0.0015, cavity_q=34.0, support=13000.0, lacquer=(2500.0, 0.0125), radiates_from=100.0, thunk_db=22.0),
    obj("Matchbox Chamber", 48000, 2, 24, "cardboard", "matchbox", 0.08, (0.06, 0.105), 130,
        box=(0.053, 0.036, 0.015), panel_h=0.0005, material="paper", cavity_q=24.0, support=6000.0,
        radiates_from=80.0, thunk_db=16.0),
]

MATERIAL_CLASSES = {"metal", "glass", "ceramic", "stone", "concrete", "wood", "plastic",
                    "carpet", "foam", "cardboard", "mixed"}

# ---------------------------------------------------------------------------------------
# Rooms

def eyring_times(dims, alphas):
    """Reverberation time per band from Eyring's formula plus air absorption."""
    lx, ly, lz = dims
    volume = lx * ly * lz
    areas = [lx * ly, lx * ly, ly * lz, ly * lz, lx * lz, lx * lz]
    surface = sum(areas)
    mean_alpha = sum(a * np.asarray(al) for a, al in zip(areas, alphas)) / surface
    mean_alpha = np.minimum(mean_alpha, 0.9999)         # the solver probes absurd absorption
    return 0.161 * volume / (-surface * np.log(1.0 - mean_alpha) + 4.0 * AIR_M * volume)


def scaled_alphas(surfaces, k):
    """Absorption of the room's surfaces with the material part scaled by k (openings are
    left alone): alpha' = 1 - (1 - alpha)^k."""
    out = []
    for s in surfaces:
        al = np.asarray(ABSORPTION[s], dtype=float)
        out.append(al if s == "open" else 1.0 - (1.0 - al) ** k)
    return out


def solve_absorption(dims, surfaces, target_mid):
    """Finds k so that the Eyring time averaged over 500 Hz - 2 kHz equals target_mid."""
    def mid(k):
        return float(np.mean(eyring_times(dims, scaled_alphas(surfaces, k))[3:6]))
    lo, hi = 0.02, 50.0
    if not (mid(hi) < target_mid < mid(lo)):
        raise ValueError("design time %.2f s is out of reach for %s" % (target_mid, surfaces))
    for _ in range(80):
        k = math.sqrt(lo * hi)
        if mid(k) > target_mid:
            lo = k
        else:
            hi = k
    return math.sqrt(lo * hi)


def image_sources(dims, src, mic, max_distance):
    """Image sources of a shoebox up to max_distance: distances and, per image, how
    many times it reflected off each of the six surfaces."""
    reps = [int(math.ceil(max_distance / (2.0 * d))) + 1 for d in dims]
    grids = np.meshgrid(*[np.arange(-r, r + 1) for r in reps], [0, 1], [0, 1], [0, 1],
                        indexing="ij")
    nx, ny, nz, ux, uy, uz = [g.ravel() for g in grids]
    pos = []
    counts = []
    for n, u, s, m, d in ((nx, ux, src[0], mic[0], dims[0]), (ny, uy, src[1], mic[1], dims[1]),
                          (nz, uz, src[2], mic[2], dims[2])):
        image = (1 - 2 * u) * s + 2 * n * d
        pos.append(image - m)
        counts.append((np.abs(n - u), np.abs(n)))   # hits of the wall at 0 and at d
    dist = np.sqrt(pos[0] ** 2 + pos[1] ** 2 + pos[2] ** 2)
    keep = dist <= max_distance
    # surfaces order: floor (z=0), ceiling (z=d), x0, x1, y0, y1
    hits = np.stack([counts[2][0], counts[2][1], counts[0][0], counts[0][1],
                     counts[1][0], counts[1][1]])
    return dist[keep], hits[:, keep]


def room_response(row, target_mid):
    fs = row["rate"]
    dims = row["dims"]
    lx, ly, lz = dims
    volume = lx * ly * lz
    k = solve_absorption(dims, row["surfaces"], target_mid)
    alphas = scaled_alphas(row["surfaces"], k)
    times = eyring_times(dims, alphas)
    mid = 0.5 * (times[3] + times[4])
    if mid >= 0.9:
        # Tabulated coefficients miss what really drains a big room's bass: doors, windows,
        # vents and panels that swing with the pressure. Measured halls of stone and
        # concrete keep their bass ratio near 1.0-1.4, so the low octaves are held there.
        times[:3] = np.minimum(times[:3], BASS_RATIO * mid)
    betas = np.sqrt(1.0 - np.array(alphas))                      # (6, bands)
    log_betas = np.log(betas)

    src = np.array([row["src"][0] * lx, row["src"][1] * ly, row["src"][2] * lz])
    mics = []
    for c in range(row["channels"]):
        offset = (c - 0.5 * (row["channels"] - 1)) * row["spacing"]
        mic = src + np.array([row["dist"], offset, 0.1])
        mics.append(np.clip(mic, 0.05, np.array(dims) - 0.05))

    direct = min(float(np.linalg.norm(m - src)) for m in mics)
    lead = direct / SOUND_SPEED - ONSET_SECONDS                  # seconds cut from the front
    mixing = min(max(math.sqrt(volume) * 1e-3, 0.006), 0.12)     # end of the image part
    gen_seconds = min(MAX_SECONDS, ONSET_SECONDS + 1.15 * float(np.max(times)) + 0.1)
    n = int(math.ceil(gen_seconds * fs))
    pad = 4096
    size = 1 << int(math.ceil(math.log2(n + 2 * pad)))
    freqs = np.fft.rfftfreq(size, 1.0 / fs)
    masks = band_masks(freqs)
    t = (np.arange(size) - pad) / fs + lead                      # time since emission
    # The late field grows in from the direct sound on: it starts 3 dB under its full
    # level and reaches it half way to the mixing time, so the sparse first reflections
    # of a big room never leave a hole before the tail, and the tail does not swell
    # after them; the images fade out over the second half of the mixing time.
    since = t - direct / SOUND_SPEED
    grow = np.clip(since / (0.5 * mixing), 0.0, 1.0)
    w_tail = np.sqrt(0.5 + 0.5 * grow * grow * (3.0 - 2.0 * grow)) * (since >= 0.0)
    if "gap" in row:
        # A big hall announces its size by the silence before its first walls answer:
        # the late field stays the given depth down until then, and comes up to its
        # level over as long again.
        gap, depth_db = row["gap"]
        rise = np.clip(since / gap - 1.0, 0.0, 1.0)
        w_tail = w_tail * 10.0 ** (depth_db * (1.0 - rise) / 20.0)
    fade = np.clip((since - 0.5 * mixing) / (0.5 * mixing), 0.0, 1.0)
    w_image = np.cos(0.5 * np.pi * fade)
    # Diffuse-field energy per sample relative to the 1/r^2 of the images.
    sigma = math.sqrt(4.0 * math.pi * SOUND_SPEED / (volume * fs))

    rng = np.random.RandomState(row["seed"])
    jitter = np.random.RandomState(row["seed"] + 3000)
    # Echo density: the number of reflections grows with the square of the time, so the
    # late field starts as a sparse scatter of echoes and fills in to dense noise by the
    # room's mixing time, sqrt(volume) milliseconds (never sparser than BUILD_FLOOR
    # echoes a second, and dense by BUILD_MAX even in a hangar). Each sample of the
    # noise is kept with that probability and scaled to keep the energy, so the level
    # is the same as before and only the grain changes.
    build = min(max(math.sqrt(volume) * 1e-3, 0.006), BUILD_MAX)
    sparse = np.random.RandomState(row["seed"] + 6000)
    keep = np.clip(np.maximum((since / build) ** 2, BUILD_FLOOR / fs), 0.0, 1.0)
    out = np.zeros((row["channels"], n))
    diffuse = np.zeros((row["channels"], n))
    for c, mic in enumerate(mics):
        dist, hits = image_sources(dims, src, mic, SOUND_SPEED * (mixing + lead + 0.005))
        idx = np.round((dist / SOUND_SPEED - lead) * fs).astype(int) + pad
        ok = (idx >= 0) & (idx < size)
        dist, hits, idx = dist[ok], hits[:, ok], idx[ok]
        gains = np.exp(hits.T @ log_betas - 0.5 * np.outer(dist, AIR_M)) / dist[:, None]
        noise = rng.standard_normal(size)
        noise *= (sparse.uniform(0.0, 1.0, size) < keep) / np.sqrt(keep)
        noise_fft = np.fft.rfft(noise)
        pulses = flutter_pulses(row, src, mic, lead, gen_seconds, jitter, fs) + pad
        # each rough bounce reaches each microphone with its own fine structure
        signs = jitter.choice([-1.0, 1.0], len(pulses))
        total = np.zeros(size // 2 + 1, dtype=complex)
        total_tail = np.zeros(size // 2 + 1, dtype=complex)
        for b in range(NUM_BANDS):
            train = np.bincount(idx, weights=gains[:, b], minlength=size) * w_image
            env = (sigma * np.exp(-6.9078 * np.maximum(t, 0.0) / times[b]) * w_tail
                   * 10.0 ** (row.get("band_db", [0.0] * NUM_BANDS)[b] / 20.0))
            tail = np.fft.irfft(noise_fft * masks[b], size) * env
            if len(pulses):
                # the flutter carries the given share of the late energy, one pulse
                # per wall-to-wall crossing
                spacing = row["dims"][row["flutter"][0]] / SOUND_SPEED * fs
                scale = math.sqrt(row["flutter"][1] * spacing)
                weights = env[pulses] * scale
                if len(row["flutter"]) > 2:
                    # no bounce comes back louder than the given share of the direct
                    # sound, and the train builds up over its first round trips as the
                    # sound scatters into the walls' axis
                    cap, build_up = row["flutter"][2:]
                    weights = (np.minimum(weights, cap / direct)
                               * np.clip(since[pulses] / build_up, 0.0, 1.0))
                train += np.bincount(pulses, weights=weights * signs, minlength=size)
            total += np.fft.rfft(train) * masks[b]
            total_tail += np.fft.rfft(tail) * masks[b]
        out[c] = np.fft.irfft(total, size)[pad:pad + n]
        diffuse[c] = np.fft.irfft(total_tail, size)[pad:pad + n]
    # only the diffuse tail is mixed: the direct sound and the discrete reflections are
    # already traced to each microphone's own position
    out += diffuse_coherence(diffuse, fs, row["spacing"])
    # the measuring microphone: flat from 20 Hz to 18 kHz
    out = convolve_causal(out, cascade_ir((("hp", 20.0), ("lp", 18000.0)), fs, 1 << 15))
    return balance_channels(out, fs, row["rt60"]), dict(k=k, times=times, mixing=mixing)

def padded_spectrum(x, fs):
    """Length, transform size (room for a filter's ringing), spectrum and its frequencies."""
    n = x.shape[1]
    size = fft_size(2 * n)
    return n, size, np.fft.rfft(x, size, axis=1), np.fft.rfftfreq(size, 1.0 / fs)


def diffuse_coherence(x, fs, spacing=None, coherence=None):
    """Two microphones in a diffuse field hear the same wave where it is long against
    their spacing: their coherence is sin(kd) / kd. The channels are rendered
    independent, so each is mixed with the other by the angle that gives that
    coherence at each frequency; the bass becomes common to both, as in a real room,
    instead of leaning to whichever microphone a low mode happens to favour. Another
    coherence can be given as a function of the frequency."""
    if x.shape[0] != 2:
        return x
    n, size, spectrum, freqs = padded_spectrum(x, fs)
    gamma = (coherence(freqs) if coherence is not None
             else np.sinc(2.0 * freqs * spacing / SOUND_SPEED))
    theta = 0.5 * np.arcsin(gamma)
    c, s = np.cos(theta), np.sin(theta)
    mixed = np.stack([c * spectrum[0] + s * spectrum[1], s * spectrum[0] + c * spectrum[1]])
    return np.fft.irfft(mixed, size, axis=1)[:, :n]


def flutter_pulses(row, src, mic, lead, seconds, rng, fs):
    """Arrival samples of the sound bouncing between the room's two parallel walls
    (images along that axis only), each wobbled by up to 0.15 ms: real walls are not
    flat, and a perfectly regular train would ring as a pitched comb."""
    if "flutter" not in row:
        return np.zeros(0, dtype=int)
    axis = row["flutter"][0]
    d = row["dims"][axis]
    across = np.delete(mic - src, axis)
    count = int(seconds * SOUND_SPEED / (2.0 * d)) + 2
    n = np.arange(-count, count + 1)
    pos = np.concatenate([src[axis] + 2 * n * d, -src[axis] + 2 * n * d]) - mic[axis]
    arrival = np.sqrt(pos ** 2 + np.dot(across, across)) / SOUND_SPEED
    arrival = np.sort(arrival)[1:]                          # the direct sound is not one
    arrival += rng.uniform(-0.00005, 0.00005, len(arrival))
    idx = np.round((arrival - lead) * fs).astype(int)
    return idx[(idx >= 0) & (idx < int(seconds * fs))]

# ---------------------------------------------------------------------------------------
# Objects

J_PRIME = [(0, 0.0), (1, 1.8412), (2, 3.0542), (0, 3.8317), (3, 4.2012), (4, 5.3176),
           (1, 5.3314), (5, 6.4156), (2, 6.7061), (0, 7.0156), (6, 7.5013), (3, 8.0152)]
CLAMPED_PLATE = [(0, 10.2158), (1, 21.260), (2, 34.877), (0, 39.771), (3, 51.030),
                 (1, 60.829), (4, 69.666), (2, 84.583), (0, 89.104), (5, 90.739)]
_TAU = np.linspace(0.0, math.pi, 257)


def bessel_j(n, x):
    """J_n(x) from Bessel's integral (trapezoid rule; plenty for mode shapes)."""
    return float(np.trapz(np.cos(n * _TAU - x * np.sin(_TAU)), _TAU) / math.pi)


def bessel_i(n, x):
    return float(np.trapz(np.exp(x * np.cos(_TAU)) * np.cos(n * _TAU), _TAU) / math.pi)


def plate_rigidity(material, h):
    """sqrt(D / (rho h)) of a plate of thickness h."""
    e, rho, nu, _ = MATERIALS[material]
    return math.sqrt(e * h ** 3 / (12.0 * (1.0 - nu ** 2)) / (rho * h))


# A pickup is a point given as three fractions (u, v, w): for round vessels the angle
# (u turns), the height (v) and the radius (w); for boxes the position along x, y, z.

def shell_modes(radius, height, wall, material, fmax, nmax=12, axial=3):
    """Flexural modes of a thin cylindrical shell closed at the bottom and free at the
    rim (Donnell-type approximation)."""
    e, rho, nu, _ = MATERIALS[material]
    cp = math.sqrt(e / (rho * (1.0 - nu ** 2)))
    beta2 = wall ** 2 / (12.0 * radius ** 2)
    modes = []
    for m in range(1, axial + 1):
        lam2 = ((2 * m - 1) * math.pi * radius / (2.0 * height)) ** 2
        for n in range(2, nmax + 1):
            s = lam2 + n * n
            omega = math.sqrt((1 - nu ** 2) * lam2 ** 2 / s ** 2 + beta2 * s ** 2)
            f = omega * cp / (2.0 * math.pi * radius)
            if f < fmax:
                shape = (lambda p, n=n, m=m:
                         math.sin((2 * m - 1) * 0.5 * math.pi * p[1]) * 0.5)
                modes.append((f, n, shape))
    return modes


def circular_plate_modes(radius, h, material, fmax):
    """Modes of the clamped circular bottom."""
    rig = plate_rigidity(material, h)
    modes = []
    for m, lam2 in CLAMPED_PLATE:
        f = lam2 / (2.0 * math.pi * radius ** 2) * rig
        if f < fmax:
            k = math.sqrt(lam2)
            ratio = bessel_j(m, k) / bessel_i(m, k)
            shape = (lambda p, m=m, k=k, ratio=ratio:
                     bessel_j(m, k * p[2]) - ratio * bessel_i(m, k * p[2]))
            modes.append((f, m, shape))
    return modes


def open_cylinder_cavity(radius, height, fmax):
    """Air modes of a cylinder closed at the bottom and open at the top (end correction
    0.61 radius)."""
    l_eff = height + 0.61 * radius
    modes = []
    for q in range(1, 12):
        for m, j in J_PRIME:
            f = SOUND_SPEED * math.sqrt(((2 * q - 1) / (4.0 * l_eff)) ** 2
                                        + (j / (2.0 * math.pi * radius)) ** 2)
            if f < fmax:
                shape = (lambda p, m=m, j=j, q=q:
                         math.cos((2 * q - 1) * 0.5 * math.pi * p[1] * height / l_eff)
                         * (bessel_j(m, j * p[2]) if j > 0 else 1.0))
                modes.append((f, m, shape))
    return modes


def rect_plate_modes(a, b, h, material, axes, fmax, order=6):
    """Simply supported panel a x b; axes picks the two pickup fractions it sees."""
    rig = plate_rigidity(material, h)
    modes = []
    for m in range(1, order + 1):
        for n in range(1, order + 1):
            f = 0.5 * math.pi * rig * ((m / a) ** 2 + (n / b) ** 2)
            if f < fmax:
                shape = (lambda p, m=m, n=n:
                         math.sin(m * math.pi * p[axes[0]]) * math.sin(n * math.pi * p[axes[1]]))
                modes.append((f, 0, shape))
    return modes


def closed_box_cavity(box, fmax, order=6):
    lx, ly, lz = box
    modes = []
    for l in range(order + 1):
        for m in range(order + 1):
            for n in range(order + 1):
                if l == m == n == 0:
                    continue
                f = 0.5 * SOUND_SPEED * math.sqrt((l / lx) ** 2 + (m / ly) ** 2 + (n / lz) ** 2)
                if f < fmax:
                    shape = (lambda p, l=l, m=m, n=n: math.cos(l * math.pi * p[0])
                             * math.cos(m * math.pi * p[1]) * math.cos(n * math.pi * p[2]))
                    modes.append((f, 0, shape))
    return modes


class ModeSet:
    """Decaying sinusoids: frequency, decay rate (1/s), an excitation amplitude and a
    shape function giving the mode's sign and size at a pickup."""

    def __init__(self):
        self.freq, self.rate, self.amp, self.shape, self.channel = [], [], [], [], []

    def add_group(self, modes, rate_of, rng, level_db, fs, tilt=-0.5, split=0.006,
                  channel=None):
        """modes: (frequency, azimuthal order, shape). Modes of azimuthal order above
        zero come as a slightly split pair (no vessel is perfectly round), one member
        turning with cos, the other with sin of the angle. The group's energy (in samples,
        at unit pickup gain) is set to level_db relative to a unit click. channel: heard only on that channel (an object
        of its own per channel), or on all."""
        if not modes:
            return
        f_ref = min(m[0] for m in modes)
        freqs, amps, shapes = [], [], []
        for f, order, shape in modes:
            amp = (f / f_ref) ** tilt * rng.uniform(0.4, 1.0)
            if order == 0:
                freqs.append(f), amps.append(amp), shapes.append(shape)
                continue
            f2 = f * (1.0 + split * rng.uniform(0.5, 1.5))
            freqs += [f, f2]
            amps += [amp, amp]
            shapes += [lambda p, s=shape, o=order: s(p) * math.cos(2 * math.pi * o * p[0]),
                       lambda p, s=shape, o=order: s(p) * math.sin(2 * math.pi * o * p[0])]
        rates = [rate_of(f) for f in freqs]
        energy = fs * sum(a * a / (4.0 * r) for a, r in zip(amps, rates))
        norm = 10.0 ** (level_db / 20.0) / math.sqrt(energy)
        self.freq += freqs
        self.rate += rates
        self.amp += [a * norm for a in amps]
        self.shape += shapes
        self.channel += [channel] * len(freqs)

    def gains(self, pickups):
        return np.array([[a * s(p) if ch in (None, c) else 0.0 for c, p in enumerate(pickups)]
                         for a, s, ch in zip(self.amp, self.shape, self.channel)])

    def render(self, gains, n, fs, damping, start):
        out = np.zeros((gains.shape[1], n))
        t = np.arange(n - start) / fs
        for f, r, g in zip(self.freq, self.rate, gains):
            ring = np.exp(-r * damping * t) * np.sin(2.0 * np.pi * f * t)
            out[:, start:] += np.outer(g, ring)
        return out


def late_mode_weights(modes, damping, t0, t1, phase):
    """Window integrals over [t0, t1] of the products of every pair of modes (each a
    decaying sine, shifted by the phase the pass band gives it). Modes close in frequency,
    within their bandwidths, correlate with each other, so every pair is kept."""
    r = np.asarray(modes.rate) * damping
    w = 2.0 * np.pi * np.asarray(modes.freq)

    def window(s, shift):
        return np.real(np.exp(1j * shift) * (np.exp(-s * t0) - np.exp(-s * t1)) / s)
    rr = r[:, None] + r[None, :]
    return 0.5 * (window(rr - 1j * (w[:, None] - w[None, :]), phase[:, None] - phase[None, :])
                  - window(rr - 1j * (w[:, None] + w[None, :]), phase[:, None] + phase[None, :]))


def predicted_correlation(weights, gains):
    a, b = gains[:, 0], gains[:, 1]
    return float(a @ weights @ b / math.sqrt((a @ weights @ a) * (b @ weights @ b)))


def object_design(row):
    """The object's modes, body noise, direct sound, band and echo, from its shape and
    material."""
    fs = row["rate"]
    rng = np.random.RandomState(row["seed"])
    fmax = min(0.45 * fs, 12000.0)
    shape = row["shape"]
    material = row["material"]
    eta = MATERIALS[material][3] + row.get("mount", 0.0)
    # decay rate from the loss factor, plus what the supports take (the hand or table
    # holding it, joints): the low, whole-body modes move the object where it is held and
    # lose energy there fast; the short upper modes have nodes all over and lose it only
    # inside the material, so a thin metal shell rings on high and clanks down low.
    floor = 6.9078 / (4.0 * row["rt60"])
    support = row.get("support", 0.0)
    # a lacquered lid also loses its upper modes into the coating and the air, more
    # the higher they are: (corner Hz, loss factor reached there and above)
    corner, coat = row.get("lacquer", (1.0, 0.0))
    structural = lambda f: (math.pi * f * (eta + coat * min(1.0, (f / corner) ** 2))
                            + floor * (1.0 + (support / f) ** 2))
    cavity = lambda f: math.pi * f / row["cavity_q"]
    modes = ModeSet()
    body = dict(seconds=0.02, level_db=-6.0, tilt_db=np.zeros(NUM_BANDS))
    direct_db = -12.0
    band = row.get("band", (row.get("radiates_from", 70.0), 0.42 * fs))
    echo = None
    bright = np.array([-12, -8, -4, 0, 0, 0, -2, -6, -12], dtype=float)
    dull = np.array([-4, 0, 0, 0, -2, -5, -9, -14, -20], dtype=float)

    if shape in ("can", "bucket", "pitcher", "vase", "telephone"):
        variants = row.get("variants")
        for channel, variant in enumerate(variants or [{}]):
            geo = dict(row, **variant)
            channel = channel if variants else None
            r, hgt, wall = geo["radius"], geo["height"], geo["wall"]
            # a string telephone hears mostly the bottom, which the string drives
            bottom_db = 3.0 if shape == "telephone" else -3.0
            modes.add_group(shell_modes(r, hgt, wall, material, fmax), structural, rng, 0.0, fs,
                            tilt=row.get("tilt", -0.5), channel=channel)
            modes.add_group(circular_plate_modes(r, wall * 1.2, material, fmax), structural,
                            rng, bottom_db, fs, channel=channel)
            air = open_cylinder_cavity(r, hgt, fmax)
            if shape == "vase":
                neck_area = math.pi * geo["neck_radius"] ** 2
                l_eff = geo["neck_length"] + 1.7 * geo["neck_radius"]
                helm = SOUND_SPEED / (2 * math.pi) * math.sqrt(neck_area / (geo["volume"] * l_eff))
                air = [m for m in air if m[0] > 2 * helm]
                # the air in the belly bouncing on the plug in the neck: a hoot that
                # loses energy only through the neck, so it outlasts the other air modes
                hoot_q, hoot_db = row["hoot"]
                modes.add_group([(helm, 0, lambda p: 1.0)], lambda f: math.pi * f / hoot_q, rng,
                                hoot_db, fs, channel=channel)
            air_db = row.get("air_db", {"bucket": 0.0, "telephone": -3.0}.get(shape, 2.0))
            if shape != "can":                  # the can's air column is its echo, below
                modes.add_group(air, cavity, rng, air_db, fs, tilt=-0.3, channel=channel)
        body["tilt_db"] = {"steel": bright, "glass": bright - np.array([2, 2, 2, 2, 0, 0, 0, 1, 2]),
                           "ceramic": bright - np.array([0, 0, 0, 1, 0, 1, 2, 2, 2]),
                           "plastic": dull}[material]
        body["seconds"] = {"steel": 0.03, "glass": 0.03, "ceramic": 0.025, "plastic": 0.04}[material]
        if shape == "can":
            # the can is a tube closed at the bottom: what goes in comes back out after a
            # round trip, turned over by the open end, again and again
            echo = (2.0 * (hgt + 0.61 * r) / SOUND_SPEED, -row["tube_echo"], False)
        if shape == "telephone":
            # the string carries the sound back and forth and rustles on its own
            echo = (2.0 * row["string_length"] / row["string_speed"], 0.3, True)
            body.update(seconds=0.03, level_db=6.0)
            direct_db = -20.0
    elif shape in ("pail", "tin", "matchbox", "amp_box"):
        box, hp = row["box"], row["panel_h"]
        lx, ly, lz = box
        panels = (rect_plate_modes(lx, ly, hp, material, (0, 1), fmax)
                  + rect_plate_modes(lx, lz, hp, material, (0, 2), fmax)
                  + rect_plate_modes(ly, lz, hp, material, (1, 2), fmax))
        # an amplifier's box is driven by the cone, not struck: it colours the sound
        # the cone makes instead of carrying it
        box_db = row.get("box_db", 0.0)
        modes.add_group(panels, structural, rng, box_db, fs, tilt=row.get("tilt", -0.5))
        modes.add_group(closed_box_cavity(box, fmax), cavity, rng, box_db, fs, tilt=-0.2)
        if material in ("cardboard", "paper"):
            body.update(seconds=0.03, level_db=0.0, tilt_db=dull)
        else:
            body.update(seconds=0.025, level_db=-4.0, tilt_db=bright)
        if shape == "amp_box":
            # the speaker cone: a well damped resonance at the low corner of its range,
            # heard in phase in front of the box and in opposite phase behind it
            f0, f1 = row["speaker"]
            band = (f0 * 0.8, f1)
            modes.add_group([(f0, 0, lambda p: math.cos(math.pi * p[0]))],
                            lambda f: math.pi * f / 2.0, rng, row.get("speaker_db", -13.0), fs)
            body["tilt_db"] = body["tilt_db"] + np.array([0, 0, 0, 0, 2, 5, 9, 12, 12])
            # the cone's fizz stops with the cone: it must not outlast the box's own ring
            body["seconds"] = row.get("fizz_seconds", body["seconds"])
            direct_db = row["direct_db"]
    else:
        raise ValueError(shape)
    if "thunk_db" in row:
        # the knock itself: a broad, short thud that carries the low mids the ringing
        # upper modes leave out, as striking or speaking into a metal object does
        body.update(level_db=row["thunk_db"], knock=True, tilt_db=np.array([-9, -4, 0, 0, 0, -1, -3, -7, -12],
                                                               dtype=float))
    return modes, body, direct_db, band, echo


def band_sections(band):
    """The object's pass band: two Butterworth sections on each side."""
    return (("hp", band[0]), ("hp", band[0]), ("lp", band[1]), ("lp", band[1]))


def choose_pickups(row, design, damping, window):
    """Mono objects are heard at one fixed point. For stereo, the pair of points is picked
    from a fixed set of candidates as the one whose ring over the late window is least
    correlated (modes weighted by the object's pass band)."""
    first = (0.08, 0.62, 0.35)
    if row["channels"] == 1:
        return [first]
    modes, _, _, band, _ = design
    response = cascade_response(band_sections(band), row["rate"], modes.freq)
    weight, phase = np.abs(response)[:, None], np.angle(response)
    rng = np.random.RandomState(row["seed"] + 7000)
    t0, t1 = (max(0.0, t - ONSET_SECONDS) for t in window)
    weights = late_mode_weights(modes, damping, t0, t1, phase)
    best, best_pair = None, None
    for _ in range(64):
        pair = [tuple(rng.uniform(0.05, 0.95, 3)) for _ in range(2)]
        rho = abs(predicted_correlation(weights, modes.gains(pair) * weight))
        if best is None or rho < best:
            best, best_pair = rho, pair
    return best_pair


def object_response(row, damping, pickups, longest):
    fs = row["rate"]
    ch = len(pickups)
    modes, body, direct_db, band, echo = object_design(row)
    slowest = min(modes.rate) * damping
    seconds = min(MAX_SECONDS, longest, ONSET_SECONDS + 6.9078 / slowest * 4.0 + 0.1)
    n = int(math.ceil(seconds * fs))
    start = int(round(ONSET_SECONDS * fs))
    out = modes.render(modes.gains(pickups), n, fs, damping, start)
    # body: a short burst of noise, independent per channel, shaped per band
    rng = np.random.RandomState(row["seed"] + 5000)
    size = 1 << int(math.ceil(math.log2(n + 1)))
    masks = band_masks(np.fft.rfftfreq(size, 1.0 / fs))
    shaping = np.sum(masks * (10.0 ** (body["tilt_db"] / 20.0))[:, None], axis=0)
    t = np.arange(n - start) / fs
    # the knock is over as fast however long the object rings after it
    env = np.exp(-6.9078 * t / (body["seconds"] / (1.0 if body.get("knock") else damping)))
    level = 10.0 ** (body["level_db"] / 20.0) * math.sqrt(4.0 * 6.9078 / body["seconds"] / fs)
    for c in range(ch):
        noise = np.fft.irfft(np.fft.rfft(rng.standard_normal(size)) * shaping, size)[:n]
        out[c, start:] += (level * noise[: n - start] * env
                           * (1.0 if body.get("knock") else math.sqrt(damping)))
    out[:, start] += 10.0 ** (direct_db / 20.0)
    if echo is not None:                       # a string carrying the sound back and forth
        period = int(round(echo[0] * fs))
        # a string loses more the more the cans are damped; the air in a tube does not
        gain = math.copysign(abs(echo[1]) ** (damping if echo[2] else 1.0), echo[1])
        for i in range(period, n, period):
            seg = out[:, i - period:i]
            out[:, i:i + period] += gain * seg[:, : min(period, n - i)]
    out = convolve_causal(out, cascade_ir(band_sections(band), fs, 1 << 13))
    if "breakup" in row:
        # a small paper cone stops moving as one piece in the upper mids and is loudest
        # there, broadly: the honk of a practice amp, on everything it plays; a can's
        # bottom driven by a string at its middle honks the same way, narrower
        fb, qb, gain_db = row["breakup"]
        honk = 10.0 ** (gain_db / 20.0) - 1.0
        out = out + honk * convolve_causal(out, cascade_ir((("bp", fb, qb),), fs, 1 << 13))
    if not row.get("variants"):
        # an object radiates its lowest notes alike all round: both points hear the same
        # bass up to the snare's shell and the low voice (180 Hz), apart from 300 Hz up
        out = diffuse_coherence(out, fs, coherence=lambda f: np.clip(2.5 - f / 120.0, 0.0, 1.0))
    # a telephone's decay is its string's, but its cans' modes are as fine as a longer
    # object's: the match may follow them as closely as for a decay of 0.1 s
    return balance_channels(out, fs, max(row["rt60"], 0.1)), dict(damping=damping, modes=len(modes.freq))


def calibrate_object(row, pickups, damping):
    """Scales all decay rates (the object's mounting) until the decay figure is on the
    design value. The figure only needs the first 25 dB, so these renders are short."""
    target = row["rt60"]
    for _ in range(12):
        x, _ = object_response(row, damping, pickups, 3.0 * target + 0.05)
        got = decay_measure(x, row["rate"])
        if abs(got / target - 1.0) < 0.01:
            break
        damping *= (got / target) ** 1.2
    return damping

# ---------------------------------------------------------------------------------------
# Putting it together

def render(row):
    """Synthesises the row, calibrating the overall absorption (rooms) or the mounting
    damping (objects) so that the measured decay sits on the design value."""
    fs = row["rate"]
    target = row["rt60"]
    if row["kind"] == "room":
        setting = target
        for _ in range(6):
            x, info = room_response(row, setting)
            got = decay_measure(x, fs)
            if abs(got / target - 1.0) < 0.01:
                break
            setting *= target / got
    else:
        design = object_design(row)
        longest = 16.0 * row["rt60"] + 0.2
        pickups = [(0.08, 0.62, 0.35), (0.71, 0.27, 0.8)][:row["channels"]]
        damping = calibrate_object(row, pickups, 1.0)
        if row["channels"] == 2 and not row.get("variants"):
            x, _ = object_response(row, damping, pickups, longest)
            pickups = choose_pickups(row, design, damping, late_window(x, fs))
            damping = calibrate_object(row, pickups, damping)
        x, info = object_response(row, damping, pickups, longest)
    return finish(x, fs, room=row["kind"] == "room", tiny=row["rt60"] < TINY_ROOM), info


def decay_end(x, fs, every_band=False, tiny=False):
    """End of the decay: where the response has both (a) fallen 60 dB below its loudest
    5 ms (short-time level, all channels) for good and (b) decayed by 60 dB in the
    band of the decay figure (its backward-integrated curve reaches -60 dB). For a room
    also (c): every octave from 125 Hz to 8 kHz has fallen BAND_END_DB from its own
    loudest 20 ms by 95 % of the length, so no band is cut off while it still rings,
    unless the room is a tiny, dead one (a decay under TINY_ROOM seconds) and the band is
    already BAND_INAUDIBLE_DB below the response's loudest 20 ms: its bass never rose far
    above silence, and running on for it would pad the file with silence."""
    energy = np.sum(x * x, axis=0)
    w = max(1, int(round(0.005 * fs)))
    acc = np.concatenate(([0.0], np.cumsum(energy)))
    level = acc[w:] - acc[:-w]
    end = int(np.nonzero(level >= 1e-6 * np.max(level))[0][-1]) + w
    y = mid_band(x, fs)
    below = np.nonzero(schroeder_db(np.sum(y * y, axis=0)) <= -60.0)[0]
    end = max(end, int(below[0]) if len(below) else x.shape[1])
    if every_band:
        own, overall, w = band_levels(x, fs)
        for lv, whole in zip(own, overall):
            loud = np.nonzero((lv > BAND_END_DB) & ((whole > BAND_INAUDIBLE_DB) | (not tiny)))[0]
            end = max(end, int(math.ceil((loud[-1] + 2) * w / 0.95)))
    return min(end, x.shape[1])


def balance_channels(x, fs, rt60):
    """Matches the two channels' power spectra, smoothed over BALANCE_OCTAVES, to their
    geometric mean: two microphones (or two cans) hear different early sound, and a
    return that leans to one side is a defect in a mix whatever the programme. The gain
    is smooth, so only the level per frequency moves; the fine structure of each
    channel, and so their decorrelation, stays. The gain never varies faster in
    frequency than four times a mode's bandwidth at the design decay, so it adds no ringing
    that outlasts the response's own."""
    if x.shape[0] != 2:
        return x
    n, size, spectrum, freqs = padded_spectrum(x, fs)
    lf = np.log2(np.maximum(freqs, 10.0))
    grid = np.arange(math.log2(10.0), math.log2(fs / 2.0) + 1e-9, 1.0 / 96.0)
    centre = 2.0 ** grid
    half = 0.5 * BALANCE_OCTAVES
    least = 2.0 * 2.2 / rt60                       # half of four times the -3 dB bandwidth
    lo = np.searchsorted(freqs, centre - np.maximum(centre * (1.0 - 2.0 ** -half), least))
    hi = np.searchsorted(freqs, centre + np.maximum(centre * (2.0 ** half - 1.0), least))
    hi = np.maximum(hi, lo + 1)
    # a sharp mode within the smoothing width keeps some of the difference after one
    # pass, so the match is repeated until it holds
    for _ in range(BALANCE_PASSES):
        power = np.abs(spectrum) ** 2
        cum = np.concatenate((np.zeros((2, 1)), np.cumsum(power, axis=1)), axis=1)
        smooth = (cum[:, hi] - cum[:, lo]) / (hi - lo)      # mean power around each point
        smooth = np.maximum(smooth, 1e-30 * np.max(smooth))
        # at most 3 dB a pass for each channel: where neither has anything worth
        # hearing the ratio of two floors is arbitrary
        ratio = np.interp(lf, grid, np.clip(0.25 * np.log(smooth[1] / smooth[0]), -0.35, 0.35))
        spectrum = spectrum * minimum_phase(np.stack([ratio, -ratio]), size,
                                            min(size // 2, int(0.5 * rt60 * fs)))
    return np.fft.irfft(spectrum, size, axis=1)[:, :n]


def minimum_phase(log_gain, size, length):
    """The causal (minimum-phase) filter with the given log magnitude per rfft bin (from
    the folded real cepstrum), tapered to zero over its first `length` samples: a
    zero-phase one would put half of a narrow low correction before the direct sound,
    where the fade-in throws it away, and an untapered one may ring longer than a short
    object does."""
    c = np.fft.irfft(log_gain, size, axis=-1)
    fold = np.zeros_like(c)
    fold[..., 0] = c[..., 0]
    fold[..., 1:size // 2] = 2.0 * c[..., 1:size // 2]
    fold[..., size // 2] = c[..., size // 2]
    h = np.fft.irfft(np.exp(np.fft.rfft(fold, size, axis=-1)), size, axis=-1)
    taper = np.zeros(size)
    taper[:length] = 0.5 * (1.0 + np.cos(np.pi * np.arange(length) / length))
    return np.fft.rfft(h * taper, size, axis=-1)


def bands_faded(x, fs):
    """The first frame by which every octave from 125 Hz to 8 kHz has fallen FADE_END_DB
    under its own loudest FADE_WINDOW for good: the end fade may start there without
    cutting a band that still rings, however faint the band is against the others (a
    transient through the space shows a cut band on its own). The bands are filtered
    backwards in time, so that a filter's ringing does not count as the band's tail."""
    w = max(1, int(round(FADE_WINDOW * fs)))
    first = 0
    for energy in reversed_octave_energy(x, fs):
        acc = np.concatenate(([0.0], np.cumsum(energy)))
        level = acc[w:] - acc[:-w]                       # the window ending at each frame
        loud = np.nonzero(level > np.max(level) * 10.0 ** (FADE_END_DB / 10.0))[0]
        first = max(first, int(loud[-1]) + w + 1)
    return first


def finish(x, fs, room=False, tiny=False):
    """Trims where the decay has reached -60 dB (see decay_end) and every band has died
    away before the end fade (see bands_faded), fades the first millisecond in (before
    the direct sound) and the last few milliseconds out, removes any DC and normalises
    the peak to -1 dBFS."""
    end = decay_end(x, fs, every_band=room, tiny=tiny) + int(0.003 * fs)
    faded = bands_faded(x, fs)
    while fade_start(end, fs) < faded:
        end += max(1, int(0.001 * fs))
    # the fade and the DC removal reach a little way back into a faint band: the file runs
    # on until the finished response itself has every band down before its fade
    while True:
        if end >= x.shape[1] - 1 and x.shape[1] < int(MAX_SECONDS * fs):
            raise RuntimeError("rendered too short to reach -60 dB")
        y = trimmed(x, fs, min(x.shape[1], end, int(MAX_SECONDS * fs)))
        if end >= int(MAX_SECONDS * fs) or max(band_fade_levels(y, fs)) <= FADE_END_DB + 1.0:
            return y
        end += max(1, int(0.002 * fs))


def trimmed(x, fs, n):
    x = x[:, :n].copy()
    rise = int(0.001 * fs)                       # ends before the direct sound arrives
    x[:, :rise] *= 0.5 * (1.0 - np.cos(np.pi * np.arange(rise) / rise))
    fade = n - fade_start(n, fs)
    x[:, n - fade:] *= 0.5 * (1.0 + np.cos(np.pi * np.arange(1, fade + 1) / fade))
    window = np.sin(np.pi * (np.arange(n) + 0.5) / n) ** 2
    x -= np.mean(x, axis=1, keepdims=True) * window / np.mean(window)
    return x * (PEAK / np.max(np.abs(x)))


def quantise(x, bits, seed):
    scale = float(1 << (bits - 1))
    y = x * scale
    if bits == 16:                               # TPDF dither
        rng = np.random.RandomState(seed + 9000)
        y = y + rng.uniform(-0.5, 0.5, y.shape) + rng.uniform(-0.5, 0.5, y.shape)
    q = np.clip(np.round(y), -scale, scale - 1).astype(np.int64)
    return q


def pcm_bytes(q, bits):
    inter = q.T.reshape(-1)
    if bits == 16:
        return inter.astype("<i2").tobytes()
    u = (inter & 0xFFFFFF).astype("<u4")
    return u.view(np.uint8).reshape(-1, 4)[:, :3].tobytes()


def riff_chunk(cid, payload):
    data = cid.encode("ascii") + struct.pack("<I", len(payload)) + payload
    return data + (b"\x00" if len(payload) & 1 else b"")


def even_text(text):
    raw = text.encode("ascii") + b"\x00"
    return raw + (b"\x00" if len(raw) & 1 else b"")


def extra_chunk(cid, row, q, data):
    name = row["name"]
    if cid in ("JUNK", "junk"):
        return riff_chunk(cid, bytes(28 if cid == "JUNK" else 92))
    if cid == "cue ":
        # one cue point at the start of the data
        return riff_chunk(cid, struct.pack("<I", 1) + struct.pack("<II4sIII", 1, 0, b"data", 0, 0, 0))
    if cid == "LIST":
        info = (b"INFO" + riff_chunk("INAM", even_text(name))
                + riff_chunk("ISFT", even_text("Ostrel space generator")))
        return riff_chunk(cid, info)
    if cid == "bext":
        desc = ("%s - built-in space of Vorn Lo-Fi Convolution Reverb" % name).encode("ascii")
        payload = (desc.ljust(256, b"\x00") + b"Ostrel".ljust(32, b"\x00") + bytes(32)
                   + bytes(10) + bytes(8) + struct.pack("<IIH", 0, 0, 1) + bytes(64)
                   + bytes(190))
        assert len(payload) == 602
        return riff_chunk(cid, payload)
    if cid == "LGWV":
        # coarse overview: 16 peak levels (0..255) across the response
        seg = np.array_split(np.max(np.abs(q), axis=0), 16)
        full = float(1 << (row["bits"] - 1))
        levels = bytes(int(min(255, round(255 * np.max(s) / full))) for s in seg)
        return riff_chunk(cid, struct.pack("<HH", 1, len(levels)) + levels)
    if cid == "ResU":
        return riff_chunk(cid, struct.pack("<I", 1) + hashlib.sha256(data).digest()[:20])
    raise ValueError(cid)


def wav_bytes(row, x):
    bits, ch, fs = row["bits"], row["channels"], row["rate"]
    q = quantise(x, bits, row["seed"])
    data = pcm_bytes(q, bits)
    block = ch * bits // 8
    fmt = struct.pack("<HHIIHH", 1, ch, fs, fs * block, block, bits)
    before, mid, after = row["chunks"]
    body = b"WAVE"
    body += b"".join(extra_chunk(c, row, q, data) for c in before)
    body += riff_chunk("fmt ", fmt)
    body += b"".join(extra_chunk(c, row, q, data) for c in mid)
    body += riff_chunk("data", data)
    body += b"".join(extra_chunk(c, row, q, data) for c in after)
    return b"RIFF" + struct.pack("<I", len(body)) + body, q.shape[1]


def design_csv():
    lines = ["index,name,kind,material_class,rt60_min,rt60_max"]
    for i, row in enumerate(DESIGN):
        lo, hi = row["rt60_range"]
        lines.append("%d,%s,%s,%s,%.3f,%.3f" % (i, row["name"], row["kind"],
                                                row["material_class"], lo, hi))
    return "\n".join(lines) + "\n"


def check_design():
    assert len(DESIGN) == 30
    names = [r["name"] for r in DESIGN]
    assert len(set(names)) == 30
    for r in DESIGN:
        assert r["material_class"] in MATERIAL_CLASSES, r["name"]
        lo, hi = r["rt60_range"]
        assert lo < r["rt60"] < hi, r["name"]


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--check", action="store_true",
                        help="compare with the files in the repository instead of writing")
    parser.add_argument("--only", type=int, action="append",
                        help="render and write only this row's response (for tuning)")
    args = parser.parse_args()
    check_design()
    started = time.time()
    outputs = {}
    results = []
    problems = []
    total = 0
    rows = args.only if args.only else range(len(DESIGN))
    for i in rows:
        row = DESIGN[i]
        x, info = render(row)
        wav, frames = wav_bytes(row, x)
        total += len(wav)
        y = decode_wav(wav)[0]
        decay = decay_measure(y, row["rate"])
        results.append((row, frames))
        outputs[os.path.join(IMPULSE_DIR, row["name"] + ".wav")] = wav
        lo, hi = row["rt60_range"]
        corr = late_correlation(y) if row["channels"] == 2 else float("nan")
        extra = ("k=%.2f" % info["k"]) if "k" in info else ("damping=%.2f modes=%d" % (
            info["damping"], info["modes"]))
        print("%2d %-24s %7d frames %6.3f s  decay %.3f (%.3f-%.3f)  corr %+.2f  %s" % (
            i, row["name"], frames, frames / row["rate"], decay, lo, hi, corr, extra))
        if not (lo * 1.08 <= decay <= hi / 1.08):
            problems.append("%s: decay %.3f s not well inside %.3f-%.3f" % (row["name"], decay, lo, hi))
        if row["channels"] == 2 and abs(corr) > 0.35:
            problems.append("%s: late correlation %.2f" % (row["name"], corr))
    print("total %d bytes, %.1f s" % (total, time.time() - started))
    if args.only:
        for p, data in outputs.items():
            with open(p, "wb") as f:
                f.write(data)
        return 1 if problems else 0
    frames_of = {r["name"]: f for r, f in results}
    shortest = min(frames_of, key=frames_of.get)
    if shortest != "Tin Can Telephone" or not 2048 < frames_of[shortest] <= 3000:
        problems.append("shortest is %s (%d frames)" % (shortest, frames_of[shortest]))
    outputs[DESIGN_CSV] = design_csv().encode("utf-8")
    for p in problems:
        print("PROBLEM:", p, file=sys.stderr)
    if args.check:
        stale = [p for p, data in outputs.items()
                 if not os.path.exists(p) or open(p, "rb").read() != data]
        for p in stale:
            print("differs:", os.path.relpath(p, ROOT), file=sys.stderr)
        return 1 if stale or problems else 0
    os.makedirs(IMPULSE_DIR, exist_ok=True)
    for p, data in outputs.items():
        with open(p, "wb") as f:
            f.write(data)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
