#!/usr/bin/python3
"""The Windows installer under wine, in a fresh prefix, as a user and a script run it.

    check_windows_installer.py <dist folder> <Linux probe host> <Linux VST3 module> <Windows build folder>

1. A silent install (/S) puts the VST3 and CLAP bundles (AAX only when chosen), as shipped in the
   zip, into the folder hosts look in,
   the VST3 factory presets into ProgramData's "VST3 Presets" folder for this plug-in, and registers an uninstaller under Add/Remove Programs with name, publisher, version, size
   and icon.
2. Steinberg's validator.exe (when ../shared/validators holds it) passes on the installed VST3
   with only the two findings allowed on Linux, and the Windows probe host loads the installed
   module and renders what the Linux module renders.
3. An install over an install replaces the bundles, stale files and all, and keeps one entry.
4. A silent uninstall leaves no file, folder or registry key of ours: the prefix is as before.
5. /FORMATS=VST3 installs the VST3 bundle alone, /FORMATS=CLAP,AAX those two, and each
   uninstall again leaves nothing; an unknown format is refused.
6. The uninstall that waits (run in place, as the README gives it for scripts) has removed
   everything when it returns, and leaves nothing in Temp.
The zip, for installing by hand, holds the same bundles with the notes and the licence.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "windows"))
from check_windows_deliverables import SETTINGS, state_block  # noqa: E402

NAME = "Vorn Lo-Fi Convolution Reverb Free Demo"
PACKAGE = "vorn-lofi-convolution-reverb"
SOURCE = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
UNINSTALL_KEY = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + NAME
COMMON_FILES = "drive_c/Program Files/Common Files"
BUNDLES = {"VST3": (COMMON_FILES + "/VST3", NAME + ".vst3"),
           "AAX": (COMMON_FILES + "/Avid/Audio/Plug-Ins", NAME + ".aaxplugin"),
           "CLAP": (COMMON_FILES + "/CLAP", NAME + ".clap")}  # a CLAP plug-in is one file
ALL_FORMATS = set(BUNDLES)
DEFAULT_FORMATS = ALL_FORMATS - {"AAX"}
INSTALL_FOLDER = "drive_c/Program Files/Ostrel/" + NAME
PRESETS_FOLDER = "drive_c/ProgramData/VST3 Presets/Ostrel/" + NAME

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL: " + message)
    return condition


def built_version(build):
    """The version a build reports, as it was configured (cmake/VornVersion.cmake)."""
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        return re.search(r"^VORN_VERSION_STRING:INTERNAL=(.*)$", f.read(), re.M).group(1)


def tree(folder, contents=True):
    """Every file and folder under a folder, relative to it, with each file's bytes."""
    found = {}
    for parent, folders, files in os.walk(folder):
        for name in folders:
            found[os.path.relpath(os.path.join(parent, name), folder) + "/"] = None
        for name in files:
            path = os.path.join(parent, name)
            found[os.path.relpath(path, folder)] = None
            if contents and not os.path.islink(path):
                with open(path, "rb") as f:
                    found[os.path.relpath(path, folder)] = f.read()
    return found


def main():
    dist, linux_probe, linux_module, windows_build = (os.path.abspath(arg) for arg in sys.argv[1:5])
    version = built_version(windows_build)
    installer = os.path.join(dist, "%s-%s-windows-x64-setup.exe" % (PACKAGE, version))
    archive = os.path.join(dist, "%s-%s-windows-x64.zip" % (PACKAGE, version))
    windows_probe = os.path.join(windows_build, "tests", "windows", "VornProbeHost.exe")
    validators = os.path.join(SOURCE, "..", "shared", "validators")

    for path in (installer, archive, windows_probe):
        if not os.path.isfile(path):
            print("FAIL: %s is missing" % path)
            return 1

    wine = shutil.which("wine")
    work = tempfile.mkdtemp()
    prefix = os.path.join(work, "prefix")
    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    env.pop("DISPLAY", None)

    def run(command, check_status=True):
        result = subprocess.run(command, env=env, capture_output=True, text=True, timeout=600)
        # Programs that leave helpers running (the uninstaller copies itself out of the way
        # first) are done only when the prefix's server has nothing left to wait for.
        subprocess.run(["wineserver", "-w"], env=env, timeout=600)
        if check_status and result.returncode != 0:
            check(False, "%s exited %d: %s" % (" ".join(command), result.returncode, result.stderr.strip()[-500:]))
        return result

    def in_prefix(relative):
        return os.path.join(prefix, relative)

    def registry():
        """The uninstall entry's values, or None when there is no entry."""
        result = run([wine, "reg", "query", UNINSTALL_KEY], check_status=False)
        if result.returncode != 0:
            return None
        values = {}
        for line in result.stdout.splitlines():
            parts = line.strip().split(None, 2)
            if len(parts) >= 2 and parts[1].startswith("REG_"):
                values[parts[0]] = parts[2] if len(parts) == 3 else ""
        return values

    def ours_in_registry():
        """Lines of the registry, machine and user, that name us."""
        lines = []
        for hive in ("HKLM", "HKCU"):
            exported = os.path.join(work, "registry.reg")
            run([wine, "reg", "export", hive, exported, "/y"])
            with open(exported, "rb") as f:
                text = f.read().decode("utf-16", errors="replace")
            lines += [line.strip() for line in text.splitlines() if "Vorn" in line or "Ostrel" in line]
        return lines

    def prefix_files():
        """The paths in the prefix's drive_c, without Windows' own folder and the temporary
        folders programs may use."""
        return {path for path in tree(in_prefix("drive_c"), contents=False)
                if not re.search(r"(^|/)(temp|Temp)/", path) and not path.lower().startswith("windows/")}

    try:
        shipped = os.path.join(work, "zip")
        with zipfile.ZipFile(archive) as z:
            z.extractall(shipped)
        shipped = os.path.join(shipped, "%s-%s-windows-x64" % (PACKAGE, version))
        for name in ("INSTALL.txt", "LICENSE.txt", "THIRD-PARTY.txt", NAME + ".vst3", NAME + ".aaxplugin", NAME + ".clap"):
            check(os.path.exists(os.path.join(shipped, name)), "the zip has no %s" % name)

        run([wine, "wineboot", "--init"])
        clean_files = prefix_files()
        check(not ours_in_registry(), "a fresh prefix already names us")

        def check_installed(formats, when):
            for name, (folder, bundle) in BUNDLES.items():
                installed = in_prefix(os.path.join(folder, bundle))
                if name in formats and name == "CLAP":
                    with open(os.path.join(shipped, bundle), "rb") as f:
                        check(os.path.isfile(installed) and open(installed, "rb").read() == f.read(),
                              "%s: the installed CLAP module is not the shipped one" % when)
                elif name in formats:
                    check(os.path.isdir(installed) and tree(installed) == tree(os.path.join(shipped, bundle)),
                          "%s: the installed %s bundle is not the shipped one" % (when, name))
                    check(os.path.isfile(os.path.join(installed, "Contents", "Resources", "LICENSE")),
                          "%s: the installed %s bundle carries no licence" % (when, name))
                    if name == "VST3":
                        check(tree(in_prefix(PRESETS_FOLDER)) == tree(os.path.join(shipped, bundle, "Contents", "Resources", "Presets")),
                              "%s: the factory presets are not in %s as shipped" % (when, PRESETS_FOLDER))
                else:
                    check(not os.path.exists(installed), "%s: %s was installed though not chosen" % (when, name))
                    if name == "VST3":
                        check(not os.path.exists(in_prefix(PRESETS_FOLDER)), "%s: the VST3 presets were installed without the VST3" % when)

            entry = registry()
            if not check(entry is not None, "%s: no uninstall entry in the registry" % when):
                return
            check(entry.get("DisplayName") == NAME, "%s: DisplayName is %r" % (when, entry.get("DisplayName")))
            check(entry.get("DisplayVersion") == version, "%s: DisplayVersion is %r" % (when, entry.get("DisplayVersion")))
            check(entry.get("Publisher") == "Ostrel", "%s: Publisher is %r" % (when, entry.get("Publisher")))
            check(entry.get("DisplayIcon", "").startswith("C:\\Program Files\\Ostrel\\" + NAME + "\\Uninstall.exe"),
                  "%s: DisplayIcon is %r" % (when, entry.get("DisplayIcon")))
            check("Uninstall.exe" in entry.get("UninstallString", ""), "%s: no UninstallString" % when)
            size = int(entry.get("EstimatedSize", "0"), 0)
            on_disk = (sum(len(data) for data in tree(in_prefix(PRESETS_FOLDER)).values() if data is not None)
                       if "VST3" in formats else 0)
            on_disk += sum(os.path.getsize(in_prefix(os.path.join(folder, bundle))) if name == "CLAP"
                          else sum(len(data) for data in tree(in_prefix(os.path.join(folder, bundle))).values() if data is not None)
                          for name, (folder, bundle) in BUNDLES.items() if name in formats)
            check(abs(size * 1024 - on_disk) < 0.1 * on_disk,
                  "%s: EstimatedSize %d KB, but the bundles take %d KB" % (when, size, on_disk // 1024))
            check(os.path.isfile(in_prefix(INSTALL_FOLDER + "/LICENSE.txt")), "%s: no LICENSE.txt installed" % when)

        def uninstall(when):
            run([wine, "C:\\Program Files\\Ostrel\\%s\\Uninstall.exe" % NAME, "/S"])
            left = sorted(prefix_files() - clean_files)
            check(not left, "%s: the uninstall left %s" % (when, left[:5]))
            names = ours_in_registry()
            check(not names, "%s: the uninstall left in the registry: %s" % (when, names[:3]))

        # 1. A silent install of the formats ticked at first: AAX is left out unless chosen.
        run([wine, installer, "/S"])
        check_installed(DEFAULT_FORMATS, "install")
        module = "C:\\Program Files\\Common Files\\VST3\\%s.vst3\\Contents\\x86_64-win\\%s.vst3" % (NAME, NAME)

        # 2. The installed bundle passes the validator, and plays as the Linux build does.
        if os.path.isfile(os.path.join(validators, "validator.exe")):
            result = subprocess.run([os.path.join(SOURCE, "tools", "run_validators.sh"), "--validators", validators,
                                     "--wine", "C:\\Program Files\\Common Files\\VST3\\%s.vst3" % NAME],
                                    env=env, capture_output=True, text=True, timeout=900)
            print(result.stdout.strip())
            check(result.returncode == 0, "validator.exe on the installed bundle: %s" % result.stderr.strip()[-800:])
        else:
            print("No validator.exe in %s: the installed bundle was not validated" % validators)

        with open(os.path.join(work, "settings.state"), "wb") as f:
            f.write(state_block(SETTINGS))
        subprocess.run([linux_probe, "render", linux_module, os.path.join(work, "settings.state"),
                        os.path.join(work, "linux.f32"), os.path.join(work, "linux.state")], check=True, capture_output=True)
        run([wine, windows_probe, "render", module, os.path.join(work, "settings.state"),
             os.path.join(work, "windows.f32"), os.path.join(work, "windows.state")])
        linux = np.fromfile(os.path.join(work, "linux.f32"), dtype="<f4")
        if check(os.path.isfile(os.path.join(work, "windows.f32")), "the installed module rendered nothing"):
            windows = np.fromfile(os.path.join(work, "windows.f32"), dtype="<f4")
            peak = float(np.max(np.abs(linux)))
            check(peak > 0.01 and windows.shape == linux.shape, "the renders are silent or of different lengths")
            if windows.shape == linux.shape:
                difference = float(np.max(np.abs(linux - windows)))
                print("installed module: largest difference from Linux %.3g of peak %.3f" % (difference, peak))
                check(difference <= 1e-4 * peak, "the installed module renders differently from Linux: %.3g" % difference)

        # 3. Over an install, as an upgrade from an older version meets it: a file the new
        # version no longer has must go, and the entry must say the new version.
        stale = in_prefix(os.path.join(BUNDLES["VST3"][0], BUNDLES["VST3"][1], "Contents", "x86_64-win", "old.dll"))
        with open(stale, "wb") as f:
            f.write(b"an older version's file")
        run([wine, "reg", "add", UNINSTALL_KEY, "/v", "DisplayVersion", "/d", "1.0.0", "/f"])
        run([wine, installer, "/S"])
        check(not os.path.exists(stale), "upgrade: a file of the older version stayed in the bundle")
        check_installed(DEFAULT_FORMATS, "upgrade")

        # 4. A silent uninstall leaves the prefix as it was.
        uninstall("uninstall")

        # 5. One format only.
        run([wine, installer, "/S", "/FORMATS=VST3"])
        check_installed({"VST3"}, "VST3 only")
        uninstall("uninstall of VST3 only")
        run([wine, installer, "/S", "/FORMATS=CLAP,AAX"])
        check_installed({"CLAP", "AAX"}, "CLAP and AAX")
        uninstall("uninstall of CLAP and AAX")
        run([wine, installer, "/S", "/FORMATS=VST3,CLAP,AAX"])
        check_installed(ALL_FORMATS, "all three")
        uninstall("uninstall of all three")

        # 6. The uninstall a script can wait for, as the README gives it: the uninstaller runs in
        # place (_?=), so it returns only once everything is gone, leaving itself for the
        # script to remove, and nothing in Temp.
        run([wine, installer, "/S"])
        folder = "C:\\Program Files\\Ostrel\\" + NAME
        with open(in_prefix("drive_c/uninstall.bat"), "w", newline="\r\n") as f:
            f.write('"%s\\Uninstall.exe" /S _?=%s\n' % (folder, folder))
            f.write('rmdir /s /q "%s"\n' % folder)
            f.write('rmdir "C:\\Program Files\\Ostrel"\n')
        temp_before = {path for path in tree(in_prefix("drive_c/users"), contents=False) if "~nsu" in path}
        waited = subprocess.run([wine, "cmd", "/c", "C:\\uninstall.bat"], env=env, capture_output=True, text=True, timeout=600)
        # Looked at before the prefix's server has settled: the command itself must have waited.
        left = sorted(prefix_files() - clean_files - {"uninstall.bat"})
        check(waited.returncode == 0 and not left, "waiting uninstall: returned %d leaving %s" % (waited.returncode, left[:5]))
        subprocess.run(["wineserver", "-w"], env=env, timeout=600)
        os.remove(in_prefix("drive_c/uninstall.bat"))
        check(not ours_in_registry(), "waiting uninstall: left registry entries of ours")
        temp_after = {path for path in tree(in_prefix("drive_c/users"), contents=False) if "~nsu" in path}
        check(temp_after == temp_before, "waiting uninstall: left %s in Temp" % sorted(temp_after - temp_before)[:3])
        refused = subprocess.run([wine, installer, "/S", "/FORMATS=VST2"], env=env, capture_output=True, timeout=600)
        check(refused.returncode == 2, "/FORMATS=VST2 exited %d, not 2" % refused.returncode)
        check(not any(os.path.exists(in_prefix(os.path.join(folder, bundle))) for folder, bundle in BUNDLES.values()),
              "/FORMATS=VST2 installed something")
    finally:
        subprocess.run(["wineserver", "-k"], env=env, timeout=60)
        shutil.rmtree(work, ignore_errors=True)

    if failures:
        return 1
    print("installer of version %s: installs, validates, renders, upgrades and uninstalls cleanly" % version)
    return 0


if __name__ == "__main__":
    sys.exit(main())
