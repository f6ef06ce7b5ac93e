#!/usr/bin/python3
"""Renders the factory presets through the built vorn, one at a time, and measures them.

  /usr/bin/python3 tools/presets/measure_presets.py resources/presets/factory.csv      # every preset, as a table
  ... --report loudness.txt
  ... --level -18 --write levelled.csv    # set each output so it lands on -18 LUFS
  ... --input phrase                      # cross-check with vorn's built-in phrase
  /usr/bin/python3 tools/presets/measure_presets.py --one "space=3 reverb=60 ..."   # one ad-hoc setting

Each preset is rendered, one at a time, with the command-line host
  vorn render INPUT -o OUT.wav --set id=value ... --space INDEX
from the test input (make_test_input.py: 48 kHz 24-bit stereo, RMS -18 dBFS), and measured:
  integrated loudness  ITU-R BS.1770: K-weighting (the 48 kHz shelf and RLB high-pass
                       biquads), mean square summed over both channels, 400 ms blocks
                       with 75 % overlap, absolute gate -70 LUFS, relative gate -10 LU
  sample peak          largest absolute sample over both channels, dBFS
  wet loudness         the same preset rendered fully wet (reverb 100), so a preset whose
                       reverb is near-silent shows up
  wet re dry           how loud the reverb is against the dry signal in the preset's mix:
                       the fully wet render and a fully dry one (reverb 0), each scaled by
                       its share of the crossfade (the mix is linear: reverb r gives
                       r x wet + (1 - r) x dry), in LU; "all wet" at reverb 100
  noise share          for presets with noise > 0: the same preset with noise 0 is also
                       rendered; the hiss's energy (the difference, the noise being
                       independent) against the rest, in dB, over the whole render and
                       over the wet-only render
The filters are applied as FIR convolutions of their exact impulse responses (2^15
samples, far longer than they ring), which is the same as running the recursions."""
import argparse, csv, math, os, struct, subprocess, sys, tempfile
import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from measure_spaces import decode_wav  # noqa: E402

SOURCE = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
VORN = os.path.join(SOURCE, "build", "tools", "vorn", "vorn")
# Made by make_test_input.py: /usr/bin/python3 tools/presets/make_test_input.py build/presets-input.wav
INPUT = os.path.join(SOURCE, "build", "presets-input.wav")
IDS = ["reverb", "lofi", "input", "predelay", "length", "width", "preamp", "noise",
       "flutter", "space", "output"]
FS = 48000
K_SHELF = ([1.53512485958697, -2.69169618940638, 1.19839281085285],
           [1.0, -1.69065929318241, 0.73248077421585])
K_HIGHPASS = ([1.0, -2.0, 1.0], [1.0, -1.99004745483398, 0.99007225036621])


def read_wav(path):
    """(channels x frames float array, rate) of a 16- or 24-bit integer WAV, as vorn writes them."""
    with open(path, "rb") as f:
        samples, fs, _ = decode_wav(f.read())
    return samples, fs

def biquad_ir(b, a, n):
    h = np.zeros(n)
    x1 = x2 = y1 = y2 = 0.0
    for i in range(n):
        x0 = 1.0 if i == 0 else 0.0
        y0 = b[0] * x0 + b[1] * x1 + b[2] * x2 - a[1] * y1 - a[2] * y2
        h[i] = y0
        x2, x1, y2, y1 = x1, x0, y1, y0
    return h


_K_IR = None


def k_weight(x):
    """K-weighted copy of x (channels, n) at 48 kHz."""
    global _K_IR
    if _K_IR is None:
        n = 1 << 15
        _K_IR = np.convolve(biquad_ir(*K_SHELF, n), biquad_ir(*K_HIGHPASS, n))[:n]
    n = x.shape[1]
    size = 1 << int(math.ceil(math.log2(n + len(_K_IR))))
    return np.fft.irfft(np.fft.rfft(x, size, axis=1) * np.fft.rfft(_K_IR, size), size,
                        axis=1)[:, :n]


def block_powers(y):
    """Mean square (summed over channels) of 400 ms blocks stepped by 100 ms."""
    power = np.sum(y * y, axis=0)
    block, hop = int(0.4 * FS), int(0.1 * FS)
    acc = np.concatenate([[0.0], np.cumsum(power)])
    starts = np.arange(0, len(power) - block + 1, hop)
    return (acc[starts + block] - acc[starts]) / block


def integrated_loudness(x, fs):
    if fs != FS:
        raise ValueError("the K-weighting here is for 48 kHz")
    z = block_powers(k_weight(x))
    lk = -0.691 + 10.0 * np.log10(np.maximum(z, 1e-30))
    z = z[lk > -70.0]
    if len(z) == 0:
        return -math.inf
    rel = -0.691 + 10.0 * math.log10(np.mean(z)) - 10.0
    z = z[-0.691 + 10.0 * np.log10(z) > rel]
    return -0.691 + 10.0 * math.log10(np.mean(z))


def sample_peak_db(x):
    return 20.0 * math.log10(max(np.max(np.abs(x)), 1e-12))


def fmt_value(v):
    v = round(float(v), 2)
    return ("%d" % v) if v == int(v) else ("%g" % v)


def render(settings, out):
    cmd = [VORN, "render"] + ([INPUT] if INPUT else []) + ["-o", out]
    for k in IDS:
        if k == "space" or k not in settings:
            continue
        cmd += ["--set", "%s=%s" % (k, fmt_value(settings[k]))]
    cmd += ["--space", str(int(settings["space"]))]
    r = subprocess.run(cmd, capture_output=True, text=True)
    if r.returncode != 0:
        raise RuntimeError("render failed: %s\n%s" % (" ".join(cmd), r.stderr + r.stdout))
    x, fs = read_wav(out)
    return x, fs, r.stdout + r.stderr


def measure(settings, tmp):
    """Loudness, peak, wet-only loudness and (with noise) the hiss's share."""
    out = os.path.join(tmp, "r.wav")
    x, fs, log = render(settings, out)
    m = dict(lufs=integrated_loudness(x, fs), peak=sample_peak_db(x), seconds=x.shape[1] / fs)
    wet = dict(settings, reverb=100)
    xw, _, _ = render(wet, out)
    m["wet_lufs"] = integrated_loudness(xw, fs)
    m["wet_peak"] = sample_peak_db(xw)
    r = float(settings.get("reverb", 50)) / 100.0
    if r >= 1.0:
        m["wet_re_dry"] = math.inf
    else:
        xd, _, _ = render(dict(settings, reverb=0), out)
        dry = integrated_loudness(xd, fs) + 20.0 * math.log10(1.0 - r)
        m["wet_re_dry"] = (m["wet_lufs"] + 20.0 * math.log10(max(r, 1e-6))) - dry
    if float(settings.get("noise", 0)) > 0:
        def share(with_noise, s):
            x0, _, _ = render(dict(s, noise=0), out)
            n = min(with_noise.shape[1], x0.shape[1])
            e_all = np.sum(with_noise[:, :n] ** 2)
            e_sig = np.sum(x0[:, :n] ** 2)
            return 10.0 * math.log10(max(e_all - e_sig, 1e-20) / e_sig)
        m["noise_db"] = share(x, settings)
        m["wet_noise_db"] = share(xw, wet)
    return m


def read_presets(path):
    with open(path, newline="") as f:
        rows = list(csv.DictReader(f))
    for r in rows:
        for k in IDS:
            r[k] = float(r[k])
    return rows


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("csv", nargs="?")
    ap.add_argument("--report")
    ap.add_argument("--level", type=float, help="target LUFS: set each output to land on it")
    ap.add_argument("--write", help="the levelled CSV to write (with --level)")
    ap.add_argument("--input", help='another test input, or "phrase" for the host\'s built-in phrase')
    ap.add_argument("--one", help='ad-hoc settings, "space=3 reverb=60 ..."')
    args = ap.parse_args()
    global INPUT
    if args.input:
        INPUT = None if args.input == "phrase" else os.path.abspath(args.input)
    tmp = tempfile.mkdtemp(prefix="vorn-measure-")
    if args.one:
        s = dict(kv.split("=") for kv in args.one.split())
        s = {k: float(v) for k, v in s.items()}
        m = measure(s, tmp)
        print(" ".join("%s %.2f" % kv for kv in m.items()))
        return 0
    rows = read_presets(args.csv)
    lines = []
    hdr = "%-32s %-16s %5s %8s %7s %8s %8s %8s  %s" % (
        "name", "group", "space", "LUFS", "peak", "wet LUFS", "wet pk", "wet/dry",
        "noise share")
    print(hdr)
    lines.append(hdr)
    results = []
    for r in rows:
        m = measure(r, tmp)
        if args.level is not None:
            # the output control is a plain gain at the very end: loudness moves with it
            new = r["output"] + args.level - m["lufs"]
            r["output"] = round(min(24.0, max(-24.0, new)), 1)
        results.append((r, m))
        ns = ("%+.1f dB (wet %+.1f dB)" % (m["noise_db"], m["wet_noise_db"])
              if "noise_db" in m else "-")
        wd = "all wet" if math.isinf(m["wet_re_dry"]) else "%+.1f" % m["wet_re_dry"]
        line = "%-32s %-16s %5d %8.2f %7.2f %8.2f %8.2f %8s  %s" % (
            r["name"], r["group"], r["space"], m["lufs"], m["peak"], m["wet_lufs"],
            m["wet_peak"], wd, ns)
        print(line, flush=True)
        lines.append(line)
    louds = [m["lufs"] for _, m in results]
    peaks = [m["peak"] for _, m in results]
    lo = min(results, key=lambda t: t[1]["lufs"])
    hi = max(results, key=lambda t: t[1]["lufs"])
    pk = max(results, key=lambda t: t[1]["peak"])
    summary = [
        "",
        "presets: %d" % len(results),
        "loudness: min %.2f LUFS (%s), max %.2f LUFS (%s), spread %.2f LU, median %.2f LUFS" % (
            lo[1]["lufs"], lo[0]["name"], hi[1]["lufs"], hi[0]["name"],
            max(louds) - min(louds), float(np.median(louds))),
        "highest sample peak: %.2f dBFS (%s); presets at or above -1 dBFS: %d" % (
            pk[1]["peak"], pk[0]["name"], sum(p >= -1.0 for p in peaks)),
    ]
    if INPUT is None:
        x, fs, _ = render(dict(space=0, reverb=0), os.path.join(tmp, "dry.wav"))
    else:
        x, fs = read_wav(INPUT)
    summary.append("test input: %s, %d Hz, %.2f s, RMS %.2f dBFS, sample peak %.2f dBFS, "
                   "integrated %.2f LUFS" % (
                       os.path.basename(INPUT) if INPUT else "built-in phrase (dry render)", fs, x.shape[1] / fs,
                       10 * math.log10(np.mean(x * x)), sample_peak_db(x),
                       integrated_loudness(x, fs)))
    for s in summary:
        print(s)
    lines += summary
    if args.report:
        with open(args.report, "w") as f:
            f.write("Integrated loudness (ITU-R BS.1770, K-weighted, gated) and sample peak of every\n"
                    "preset, rendered one at a time from the test input; 'wet' is the same preset\n"
                    "rendered at reverb 100; 'wet/dry' is the reverb's loudness against the dry signal's\n"
                    "in the preset's own mix, in LU; 'noise share' is the hiss's energy against the rest.\n"
                    "Every preset's output is set so it lands on -18 LUFS with this input.\n\n")
            f.write("\n".join(lines) + "\n")
    if args.write:
        with open(args.write, "w", newline="") as f:
            w = csv.writer(f, lineterminator="\n")
            w.writerow(["name", "group"] + IDS)
            for r, _ in results:
                w.writerow([r["name"], r["group"]] +
                           [str(int(r[k])) if k == "space" else fmt_value(r[k]) for k in IDS])
    return 0


if __name__ == "__main__":
    sys.exit(main())
