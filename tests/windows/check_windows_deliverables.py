#!/usr/bin/python3
"""The Windows deliverables, checked under wine against the Linux build.

    check_windows_deliverables.py <Linux probe host> <Linux image check> <vorn> <Linux VST3 module> <Windows build folder>
                                  <Linux CLAP probe host> <Linux CLAP module>

Drives the Windows VST3 through its entry points with the Windows build of the probe host:
its factory classes and their Windows-layout IDs, its version resource, and an instance that
processes a phrase as the Linux module does and whose saved state the Linux module restores,
and back. Also checks both modules' exports and imports, that the Windows image codecs decode
the skin and pictures to the same pixels as Linux, and that the Windows editor draws in a
window what the Linux one draws. The Windows CLAP module, driven by the Windows build of the CLAP
probe host, plays with timed changes what the Linux one plays, each restores the other's
state, and its window, embedded in one of the probe host's, draws what the VST3's draws. Exits 77 (skipped) only when wine
is not installed.
"""

import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image

NAME = "Vorn Lo-Fi Convolution Reverb Free Demo"
SKIPPED = 77

# The component, controller and compatibility class in the Windows (COM) byte order: each
# class ID is {0xABCDEF01, word, 'Ostl', 'Vrnc'} with the first word and the two halves of
# the second stored little-endian.
EXPECTED_CLASSES = [
    ("01 EF CD AB 82 91 EB FA 4F 73 74 6C 56 72 6E 63", "Audio Module Class", NAME),
    ("01 EF CD AB 34 12 CD AB 4F 73 74 6C 56 72 6E 63", "Component Controller Class", NAME),
    ("01 EF CD AB DE C0 0D F0 4F 73 74 6C 56 72 6E 63", "Plugin Compatibility Class", NAME),
]

VST3_EXPORTS = ["ExitDll", "GetPluginFactory", "InitDll"]
CLAP_EXPORTS = ["clap_entry"]
AAX_EXPORTS = ["ACFCanUnloadNow", "ACFGetClassFactory", "ACFGetSDKVersion", "ACFRegisterComponent",
               "ACFRegisterPlugin", "ACFShutdown", "ACFStartup"]

# What a module may import: libraries that every Windows installation ships.
SYSTEM_DLLS = {"advapi32.dll", "comdlg32.dll", "dxgi.dll", "gdi32.dll", "imm32.dll", "kernel32.dll",
               "msvcrt.dll", "ole32.dll", "oleaut32.dll", "shell32.dll", "shlwapi.dll", "user32.dll",
               "version.dll", "wininet.dll", "winmm.dll", "ws2_32.dll", "wsock32.dll", "d2d1.dll",
               "dwrite.dll", "comctl32.dll", "opengl32.dll", "rpcrt4.dll", "uuid.dll", "crypt32.dll"}

def built_version(build):
    """The version a build reports, as it was configured (cmake/VornVersion.cmake)."""
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        return re.search(r"^VORN_VERSION_STRING:INTERNAL=(.*)$", f.read(), re.M).group(1)


def project_number():
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "CMakeLists.txt")) as f:
        return re.search(r"^project\(.* VERSION ([0-9.]+)", f.read(), re.M).group(1)


def expected_version_resource(version):
    """The binary fields take the plain number; the product's text, the whole version."""
    number = project_number()
    return {
        "FixedFileVersion": number + ".0",
        "FixedProductVersion": number + ".0",
        "CompanyName": "Ostrel",
        "FileDescription": NAME,
        "ProductName": NAME,
        "FileVersion": number,
        "ProductVersion": version,
    }

# Every parameter away from its default except noise, which is random by design.
SETTINGS = {
    "reverb": 60.0, "lofi": 35.0, "input": 3.0, "predelay": 35.0, "length": 70.0, "width": 80.0,
    "preamp": 6.0, "noise": 0.0, "flutter": 25.0, "space": 6.0, "output": -2.0,
}

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL: " + message)


def state_block(values):
    """A state block as hosts store it: the framework's binary XML wrapper around the tree."""
    params = "".join('<PARAM id="%s" value="%s"/>' % (k, repr(v)) for k, v in values.items())
    text = ('<?xml version="1.0" encoding="UTF-8"?> <PARAMS>%s</PARAMS>' % params).encode() + b"\0"
    return struct.pack("<4sI", b"VC2!", len(text) - 1) + text


def pe_exports_and_imports(path):
    """The exported names and the imported DLLs of a PE module, as the linker wrote them."""
    dump = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", path], capture_output=True, text=True, check=True).stdout
    imports = sorted(line.split("DLL Name:")[1].strip().lower() for line in dump.splitlines() if "DLL Name:" in line)
    table = dump.split("[Ordinal/Name Pointer] Table", 1)
    exports = []
    if len(table) == 2:
        for line in table[1].splitlines()[1:]:
            if not line.strip().startswith("["):
                break
            exports.append(line.split("]", 1)[1].strip())
    return sorted(exports), imports


def parse(output):
    return dict(line.split(": ", 1) for line in output.splitlines() if ": " in line)


def main():
    linux_probe, linux_images, vorn, linux_module, windows_build, linux_clap_probe, linux_clap = (
        os.path.abspath(arg) for arg in sys.argv[1:8])

    wine = shutil.which("wine") or shutil.which("wine64")
    if wine is None:
        print("SKIPPED: wine is not installed (apt-get install wine64); the Windows modules were not run")
        return SKIPPED

    artefacts = os.path.join(windows_build, "Vorn_artefacts", "Release")
    windows_module = os.path.join(artefacts, "VST3", NAME + ".vst3", "Contents", "x86_64-win", NAME + ".vst3")
    windows_aax = os.path.join(artefacts, "AAX", NAME + ".aaxplugin", "Contents", "x64", NAME + ".aaxplugin")
    windows_probe = os.path.join(windows_build, "tests", "windows", "VornProbeHost.exe")
    windows_images = os.path.join(windows_build, "tests", "windows", "VornImageDecodeCheck.exe")
    windows_clap = os.path.join(artefacts, "CLAP", NAME + ".clap")
    windows_clap_probe = os.path.join(windows_build, "tests", "windows", "VornClapProbeHost.exe")

    for path in (windows_module, windows_aax, windows_probe, windows_images, windows_clap, windows_clap_probe):
        if not os.path.isfile(path):
            print("FAIL: %s is missing: build the Windows deliverables first (./build.sh --windows)" % path)
            return 1

    env = dict(os.environ, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=",
               WINEPREFIX=os.path.join(windows_build, "wine-prefix"))

    def run(command, environment=None):
        result = subprocess.run(command, env=environment, capture_output=True, text=True, timeout=600)
        # Now and then wine itself exits 1 at once, printing nothing, as its server winds down
        # from the run before; such a run is waited out and tried once more, and said.
        if result.returncode == 1 and not result.stdout and not result.stderr and environment is not None:
            program = next((part for part in command if part.endswith(".exe")), command[0])
            print("NOTE: %s exited 1 at once with no output; tried again" % os.path.basename(program))
            subprocess.run(["wineserver", "-w"], env=environment, timeout=600)
            result = subprocess.run(command, env=environment, capture_output=True, text=True, timeout=600)
        if result.returncode != 0:
            print("FAIL: %s exited %d: %s" % (" ".join(command[:-1]), result.returncode, result.stderr.strip()))
            sys.exit(1)
        return result.stdout

    def run_windows(*args):
        return run([wine, windows_probe, *args], env)

    # The skin and the thirty pictures, each at 1x and 2x, decode on Windows to the very pixels
    # they decode to here.
    windows_pictures = run([wine, windows_images], env).splitlines()
    linux_pictures = run([linux_images]).splitlines()
    check(len(linux_pictures) == 62, "the Linux image check lists %d images, not 62" % len(linux_pictures))
    check(windows_pictures == linux_pictures, "the images decode differently on Windows: %s"
          % sorted(set(windows_pictures) ^ set(linux_pictures))[:4])

    def run_linux(*args):
        return run([linux_probe, *args])

    # Each module exports its entry points and nothing else, and needs only what Windows ships.
    for module, expected in ((windows_module, VST3_EXPORTS), (windows_aax, AAX_EXPORTS), (windows_clap, CLAP_EXPORTS)):
        exports, imports = pe_exports_and_imports(module)
        check(exports == expected, "%s exports %s, not %s" % (os.path.basename(module), exports, expected))
        foreign = [name for name in imports if name not in SYSTEM_DLLS]
        check(not foreign, "%s needs DLLs that Windows does not ship: %s" % (os.path.basename(module), foreign))

    version = built_version(windows_build)

    # The factory, as a Windows host reads it.
    classes = parse(run_windows("classes", windows_module))
    check(classes.get("factory.vendor") == "Ostrel", "factory vendor is %r" % classes.get("factory.vendor"))
    check(classes.get("classes") == "3", "the factory offers %s classes, not 3" % classes.get("classes"))

    for index, (cid, category, name) in enumerate(EXPECTED_CLASSES):
        prefix = "class%d." % index
        check(classes.get(prefix + "cid") == cid, "class %d ID is %s, not %s" % (index, classes.get(prefix + "cid"), cid))
        check(classes.get(prefix + "category") == category, "class %d category is %r" % (index, classes.get(prefix + "category")))
        check(classes.get(prefix + "name") == name, "class %d name is %r" % (index, classes.get(prefix + "name")))
        check(classes.get(prefix + "vendor") == "Ostrel", "class %d vendor is %r" % (index, classes.get(prefix + "vendor")))
        check(classes.get(prefix + "version") == version, "class %d version is %r" % (index, classes.get(prefix + "version")))
        check(classes.get(prefix + "sdkVersion") == "VST 3.7.12", "class %d SDK version is %r" % (index, classes.get(prefix + "sdkVersion")))

    # The version resource, as Explorer and installers read it.
    resource = parse(run_windows("version", windows_module))
    for key, expected in expected_version_resource(version).items():
        check(resource.get(key) == expected, "version resource %s is %r, not %r" % (key, resource.get(key), expected))
    check("Ostrel" in resource.get("LegalCopyright", ""), "version resource has no rights notice of ours")

    # The same phrase and settings through both builds, then each build's saved state through the other.
    with tempfile.TemporaryDirectory() as work:
        def path(name):
            return os.path.join(work, name)

        with open(path("settings.state"), "wb") as f:
            f.write(state_block(SETTINGS))

        run_linux("render", linux_module, path("settings.state"), path("linux.f32"), path("linux.state"))
        run_windows("render", windows_module, path("settings.state"), path("windows.f32"), path("windows.state"))
        run_linux("render", linux_module, path("windows.state"), path("linux-from-windows.f32"), path("unused-1.state"))
        run_windows("render", windows_module, path("linux.state"), path("windows-from-linux.f32"), path("unused-2.state"))
        run_linux("render", linux_module, "-", path("linux-defaults.f32"), path("unused-3.state"))

        def audio(name):
            return np.fromfile(path(name), dtype="<f4")

        linux, windows = audio("linux.f32"), audio("windows.f32")
        peak = float(np.max(np.abs(linux)))
        difference = float(np.max(np.abs(linux - windows)))
        print("peak %.4f, largest Linux/Windows difference %.3g (%.1f dB below the peak)"
              % (peak, difference, 20 * np.log10(max(difference, 1e-30) / peak)))

        check(np.all(np.isfinite(windows)), "the Windows output is not finite")
        check(peak > 0.01, "the Linux output is silent")
        check(difference <= 1e-4 * peak, "the Windows output differs from the Linux output by %.3g" % difference)

        # The restored states play the settings, not the defaults.
        defaults_difference = float(np.max(np.abs(audio("linux-defaults.f32") - linux)))
        check(defaults_difference > 1e-2 * peak, "the settings make no audible difference, so the state checks prove nothing")
        check(float(np.max(np.abs(audio("linux-from-windows.f32") - windows))) <= 1e-4 * peak,
              "the state saved on Windows does not restore on Linux")
        check(float(np.max(np.abs(audio("windows-from-linux.f32") - linux))) <= 1e-4 * peak,
              "the state saved on Linux does not restore on Windows")

        # The CLAP modules: the same settings, with "space" and "reverb" changed at a sample
        # inside a block, offline. The state each saves holds the changed values; restored by
        # the other build, and by its own, it plays alike, and not as the defaults do.
        def clap_linux(*args):
            return run([linux_clap_probe, "render", linux_clap, *args])

        def clap_windows(*args):
            return run([wine, windows_clap_probe, "render", windows_clap, *args], env)

        clap_linux(path("settings.state"), path("clap-linux.f32"), path("clap-linux.state"))
        clap_windows(path("settings.state"), path("clap-windows.f32"), path("clap-windows.state"))
        clap_linux(path("clap-windows.state"), path("clap-linux-from-windows.f32"), path("unused-4.state"))
        clap_windows(path("clap-linux.state"), path("clap-windows-from-linux.f32"), path("unused-5.state"))
        clap_linux(path("clap-linux.state"), path("clap-linux-again.f32"), path("unused-6.state"))
        clap_linux("-", path("clap-defaults.f32"), path("unused-7.state"))

        clap_linux_audio, clap_windows_audio = audio("clap-linux.f32"), audio("clap-windows.f32")
        clap_peak = float(np.max(np.abs(clap_linux_audio)))
        clap_difference = float(np.max(np.abs(clap_linux_audio - clap_windows_audio)))
        print("CLAP: peak %.4f, largest Linux/Windows difference %.3g (%.1f dB below the peak)"
              % (clap_peak, clap_difference, 20 * np.log10(max(clap_difference, 1e-30) / clap_peak)))
        check(np.all(np.isfinite(clap_windows_audio)), "the Windows CLAP output is not finite")
        check(clap_peak > 0.01, "the Linux CLAP output is silent")
        check(clap_difference <= 1e-4 * clap_peak, "the Windows CLAP output differs from the Linux one by %.3g" % clap_difference)

        again = audio("clap-linux-again.f32")
        check(float(np.max(np.abs(again - audio("clap-defaults.f32")))) > 1e-2 * clap_peak,
              "a restored CLAP state plays as the defaults do")
        check(float(np.max(np.abs(audio("clap-linux-from-windows.f32") - again))) <= 1e-4 * clap_peak,
              "the CLAP state saved on Windows does not restore on Linux")
        check(float(np.max(np.abs(audio("clap-windows-from-linux.f32") - again))) <= 1e-4 * clap_peak,
              "the CLAP state saved on Linux does not restore on Windows")

        with open(path("linux.state"), "rb") as a, open(path("windows.state"), "rb") as b:
            check(a.read() == b.read(), "the two builds save the same settings as different blocks")

        # The window, drawn on a virtual display by each build. Text is drawn by GDI on Windows
        # and by FreeType here, so only its edges may differ.
        display = ["xvfb-run", "-a", "-s", "-screen 0 1024x768x24"]
        linux_bundle = os.path.dirname(os.path.dirname(os.path.dirname(linux_module)))
        run(display + [vorn, "snapshot", "--plugin", linux_bundle, "-o", path("linux-window.png")])
        run(display + [wine, windows_probe, "editor", windows_module, path("windows-window.ppm")], env)

        linux_window = np.asarray(Image.open(path("linux-window.png")).convert("RGB"), dtype=float)
        windows_window = np.asarray(Image.open(path("windows-window.ppm")).convert("RGB"), dtype=float)
        check(windows_window.shape == (600, 800, 3), "the Windows editor is %s, not 800 x 600" % (windows_window.shape,))

        if windows_window.shape == linux_window.shape:
            difference = np.abs(windows_window - linux_window).mean(axis=2)
            print("window: mean difference %.3f of 255, %.2f %% of pixels differ by more than 32"
                  % (difference.mean(), 100 * (difference > 32).mean()))
            check(difference.mean() < 2.0, "the Windows editor looks different: mean difference %.2f" % difference.mean())
            check(difference[170:500, 235:565].mean() < 1.0, "the space picture differs in the Windows editor")

        # The CLAP module's window, embedded in a window of the probe host's, draws what the
        # VST3's draws.
        run(display + [wine, windows_clap_probe, "editor", windows_clap, path("windows-clap-window.ppm")], env)
        clap_window = np.asarray(Image.open(path("windows-clap-window.ppm")).convert("RGB"), dtype=float)
        check(clap_window.shape == (600, 800, 3), "the Windows CLAP window is %s, not 800 x 600" % (clap_window.shape,))

        if clap_window.shape == windows_window.shape:
            clap_difference = np.abs(clap_window - windows_window).mean(axis=2)
            print("CLAP window: mean difference from the VST3's %.3f of 255" % clap_difference.mean())
            check(clap_difference.mean() < 1.0, "the Windows CLAP window looks different from the VST3's: %.2f" % clap_difference.mean())

    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
