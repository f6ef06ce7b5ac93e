#!/usr/bin/python3
"""The factory presets, made from their one table for every format that ships them.

    make_presets.py TABLE --check
    make_presets.py TABLE --vst3 FOLDER            one .vstpreset per preset, into FOLDER
    make_presets.py TABLE --lv2 BUNDLE URI         presets.ttl in the LV2 bundle, listed in its manifest
    make_presets.py TABLE --cpp HEADER             the table as C++, for vorn

TABLE is resources/presets/factory.csv: a name, a group, and every control's value in its own
unit ("space" as the index of a space). Each value is checked against the control's range in
processor/ParameterTable.h, every name must be unique, and every control must be there.

A preset holds the plug-in's own state block, the one hosts store in a project: the
framework's binary XML (a magic number, a byte count, the XML and a zero) around the tree of
values, so loading a preset is restoring a state, in every format.
"""

import base64
import csv
import os
import re
import struct
import sys

SOURCE = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
GROUPS = ("Rooms", "Small Objects", "Lo-Fi Characters")

# The component class of the VST3 module, as a preset file names it: its four 32-bit words in hex.
VST3_CLASS_ID = "ABCDEF019182FAEB4F73746C56726E63"


def fail(message):
    print("make_presets: " + message, file=sys.stderr)
    sys.exit(1)


def parameter_rows():
    """(id, start, end) of every control, in the table's order, from processor/ParameterTable.h."""
    with open(os.path.join(SOURCE, "processor", "ParameterTable.h")) as f:
        text = f.read()
    rows = re.findall(r"\{ parameterIds::(\w+), \"[^\"]*\", (-?[\d.]+)f, (-?[\d.]+)f, (-?[\d.]+)f, \"[^\"]*\" \}", text)
    if len(rows) != 11:
        fail("found %d controls in processor/ParameterTable.h, not 11" % len(rows))
    return [(name, float(start), float(end)) for name, start, end, _ in rows]


def read_table(path):
    rows = parameter_rows()
    ids = [name for name, _, _ in rows]
    presets, names = [], set()

    with open(path, newline="") as f:
        reader = csv.DictReader(f)
        missing = [column for column in ["name", "group"] + ids if column not in (reader.fieldnames or [])]
        if missing:
            fail("%s has no column %s" % (path, ", ".join(missing)))

        for line, row in enumerate(reader, start=2):
            name = row["name"].strip()
            if not re.fullmatch(r"[A-Za-z0-9][A-Za-z0-9 '\-]{0,31}", name):
                fail("%s:%d: the name %r is not 1 to 32 letters, digits, spaces, hyphens or apostrophes" % (path, line, name))
            if name.lower() in names:
                fail("%s:%d: the name %r is given twice" % (path, line, name))
            names.add(name.lower())
            if row["group"] not in GROUPS:
                fail("%s:%d: the group %r is not one of %s" % (path, line, row["group"], ", ".join(GROUPS)))

            values = {}
            for control, start, end in rows:
                try:
                    value = float(row[control])
                except ValueError:
                    fail("%s:%d: %s is %r, not a number" % (path, line, control, row[control]))
                if not start <= value <= end or (control == "space" and value != int(value)):
                    fail("%s:%d: %s=%s is outside %g to %g" % (path, line, control, row[control], start, end))
                values[control] = value
            presets.append({"name": name, "group": row["group"], "values": values})

    if not presets:
        fail("%s holds no preset" % path)
    return ids, presets


def number(value):
    return repr(int(value)) if value == int(value) else repr(value)


def state_block(ids, preset):
    """The state block the plug-in itself writes for these values."""
    params = "".join('<PARAM id="%s" value="%s"/>' % (control, number(preset["values"][control])) for control in ids)
    text = ('<?xml version="1.0" encoding="UTF-8"?> <PARAMS>%s</PARAMS>' % params).encode() + b"\0"
    return struct.pack("<4sI", b"VC2!", len(text) - 1) + text


def file_name(preset):
    return preset["name"]


def write_vst3(ids, presets, folder):
    """A .vstpreset: the header (magic, version, class ID, where the chunk list is), the
    component state, and the chunk list naming it."""
    os.makedirs(folder, exist_ok=True)
    for preset in presets:
        state = state_block(ids, preset)
        header_size = 4 + 4 + 32 + 8
        list_offset = header_size + len(state)
        header = b"VST3" + struct.pack("<i", 1) + VST3_CLASS_ID.encode() + struct.pack("<q", list_offset)
        chunks = b"List" + struct.pack("<i", 1) + b"Comp" + struct.pack("<qq", header_size, len(state))
        with open(os.path.join(folder, file_name(preset) + ".vstpreset"), "wb") as f:
            f.write(header + state + chunks)


def framework_base64(data):
    """The framework's own text form of a block of bytes, as its LV2 layer stores a state: the
    byte count, a dot, and six bits a character, least significant first, from its alphabet."""
    alphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
    bits = int.from_bytes(data, "little")
    count = (len(data) * 8 + 5) // 6
    return "%d.%s" % (len(data), "".join(alphabet[(bits >> (6 * i)) & 63] for i in range(count)))


def turtle_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def preset_uri(uri, preset):
    return "<%s#preset-%s>" % (uri, re.sub(r"[^a-z0-9]+", "-", preset["name"].lower()).strip("-"))


def write_lv2(ids, presets, bundle, uri):
    prefixes = ("@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
                "@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .\n"
                "@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
                "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
                "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
                "@prefix xsd:   <http://www.w3.org/2001/XMLSchema#> .\n\n")

    with open(os.path.join(bundle, "presets.ttl"), "w") as f:
        f.write("# The factory presets, made from resources/presets/factory.csv by tools/presets/make_presets.py.\n")
        f.write(prefixes)
        # The key the framework's LV2 layer restores a whole state from.
        f.write("<%s:StateString>\n\ta rdf:Property ;\n\trdfs:label \"StateString\" ;\n"
                "\trdfs:comment \"The plug-in's state block, in the framework's text form.\" ;\n\trdfs:range xsd:string .\n\n" % uri)
        for preset in presets:
            f.write("%s\n\ta pset:Preset ;\n\tlv2:appliesTo <%s> ;\n\trdfs:label %s ;\n\trdfs:comment %s ;\n"
                    "\tstate:state [\n\t\t<%s:StateString> %s\n\t] .\n\n"
                    % (preset_uri(uri, preset), uri, turtle_string(preset["name"]), turtle_string(preset["group"]), uri,
                       turtle_string(framework_base64(state_block(ids, preset)))))

    # The manifest names each preset and where it is described, so hosts list them without
    # loading the plug-in. The framework's helper writes the manifest again at every link.
    manifest = os.path.join(bundle, "manifest.ttl")
    with open(manifest) as f:
        text = f.read()
    marker = "# Factory presets\n"
    text = text.split(marker)[0].rstrip("\n") + "\n\n" + marker
    for preset in presets:
        text += ("%s\n\ta pset:Preset ;\n\tlv2:appliesTo <%s> ;\n\trdfs:label %s ;\n\trdfs:seeAlso <presets.ttl> .\n\n"
                 % (preset_uri(uri, preset), uri, turtle_string(preset["name"])))
    with open(manifest, "w") as f:
        f.write(text)


def write_cpp(ids, presets, header):
    lines = ["#pragma once", "",
             "// Made from resources/presets/factory.csv by tools/presets/make_presets.py: edit the table, not this.",
             "", "#include <array>", "", "namespace vorn", "{",
             "struct FactoryPreset", "{", "    const char* name;", "    const char* group;",
             "    std::array<double, %d> values; // in the parameter table's order" % len(ids), "};", "",
             "inline constexpr std::array<FactoryPreset, %d> factoryPresets { {" % len(presets)]
    for preset in presets:
        values = ", ".join(number(preset["values"][control]) for control in ids)
        lines.append('    { "%s", "%s", { %s } },' % (preset["name"].replace('"', '\\"'), preset["group"], values))
    lines += ["} };", "} // namespace vorn", ""]
    os.makedirs(os.path.dirname(header), exist_ok=True)
    text = "\n".join(lines)
    if not os.path.exists(header) or open(header).read() != text:
        with open(header, "w") as f:
            f.write(text)


def main(arguments):
    if len(arguments) < 2:
        fail("usage: make_presets.py TABLE --check | --vst3 FOLDER | --lv2 BUNDLE URI | --cpp HEADER")
    ids, presets = read_table(arguments[0])
    mode = arguments[1]
    if mode == "--check" and len(arguments) == 2:
        print("%d presets: %s" % (len(presets), ", ".join("%d %s" % (sum(p["group"] == g for p in presets), g) for g in GROUPS)))
    elif mode == "--vst3" and len(arguments) == 3:
        write_vst3(ids, presets, arguments[2])
    elif mode == "--lv2" and len(arguments) == 4:
        write_lv2(ids, presets, arguments[2], arguments[3])
    elif mode == "--cpp" and len(arguments) == 3:
        write_cpp(ids, presets, arguments[2])
    else:
        fail("usage: make_presets.py TABLE --check | --vst3 FOLDER | --lv2 BUNDLE URI | --cpp HEADER")


if __name__ == "__main__":
    main(sys.argv[1:])
