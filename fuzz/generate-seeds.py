#!/usr/bin/env python3
"""Writes the large seeds of the fuzz targets: deep nesting, long lines and
many entries, each far past the size of the committed seeds, which the
fuzzer's own mutations never reach. They are generated rather than kept in
the repository.

    fuzz/generate-seeds.py OUTPUT_FOLDER

Writes OUTPUT_FOLDER/<target>/<seed> for every target of fuzz/corpus (a
folder for each target, empty when the target has no large seed). The seeds
are the same on every run.
"""

import os
import sys

DEPTH = 500  # within the readers' nesting limit of 512


def flash_json(flash, build_info=None):
    """A JSON flash file with this "flash" object written as text."""
    text = '{"flash": ' + flash
    if build_info is not None:
        text += ', "build_info": ' + build_info
    return text + "}\n"


def deep_list(depth, count):
    return "[" * depth + ",".join(["1"] * count) + "]" * depth


CONFIGURATIONS = (
    '"configurations": {"a": {"name": "A", "description": "d", "startState": "mos", "default": true},'
    ' "b": {"name": "B", "description": "d", "startState": "pos"}}'
)


def flashfile_seeds():
    seeds = {}
    # A command line of 20,000 dollar signs before a legacy reference.
    seeds["command-line-with-20000-dollars.xml"] = (
        "<flashfile><id>fastboot</id><command><string>fastboot flash "
        + "$" * 20000
        + " $kboot_file</string></command></flashfile>\n"
    )
    # A variable's filter nested 20,000 groups deep.
    seeds["variable-filter-nested-20000-deep.json"] = (
        '{"flash": {"version": "3.0", "parameters": {"v": {"type": "variable", "name": "V",'
        ' "description": "d", "computedValue": "$1", "filter": "'
        + "(" * 20000
        + "a"
        + ")" * 20000
        + '", "subCommand": {"tool": "adb", "description": "d", "args": "get-serialno",'
        ' "timeout": 1000, "retry": 1}}}, "configurations": {"c": {"name": "C", "description": "d",'
        ' "startState": "mos", "default": true}}, "commands": [{"tool": "pass", "description": "nothing"}]}}'
    )
    # Refused files nested deep around a long list: no version, no id.
    seeds["refused-json-500-deep.json"] = flash_json('{"a": ' + deep_list(DEPTH, 50000) + "}")
    seeds["refused-xml-500-deep.xml"] = (
        '<flashfile version="1.0">' + "<x>" * DEPTH + "<v>1</v>" * 12500 + "</x>" * DEPTH + "</flashfile>\n"
    )
    # A file that loads, whose free build properties nest deep: written
    # back, each element takes a line indented 500 levels.
    seeds["build-info-500-deep.json"] = flash_json(
        '{"version": "3.0", ' + CONFIGURATIONS + ', "commands": [{"tool": "pass", "description": "p"}]}',
        '{"deep": ' + deep_list(DEPTH, 200) + "}",
    )
    # Many commands of several kinds, restricted and grouped.
    commands = []
    kinds = (
        '{"tool": "pass", "description": "step %d"}',
        '{"tool": "sleep", "description": "step %d", "duration": 10, "restrict": ["a"]}',
        '{"tool": "fastboot", "description": "step %d", "args": "flash boot${image}", "timeout": 1000,'
        ' "retry": 1, "group": "g"}',
        '{"tool": "adb", "description": "step %d", "args": "shell getprop", "timeout": 1000, "retry": 2,'
        ' "restrict": ["b"], "precondition": {"expression": "true", "skipOnFailure": true}}',
        '{"tool": "popup", "description": "step %d", "type": "info"}',
    )
    for i in range(800):
        commands.append(kinds[i % len(kinds)] % i)
    seeds["many-commands.json"] = flash_json(
        '{"version": "3.0", "parameters": {"image": {"type": "string", "name": "Image", "value": "x",'
        ' "description": "d"}}, "groups": {"g": {"name": "G", "description": "d"}}, '
        + CONFIGURATIONS
        + ', "commands": ['
        + ", ".join(commands)
        + "]}"
    )
    # One command line and one description of 200 KB.
    seeds["long-lines.json"] = flash_json(
        '{"version": "3.0", '
        + CONFIGURATIONS
        + ', "commands": [{"tool": "fastboot", "description": "'
        + "d" * 200000
        + '", "args": "flash '
        + "a" * 200000
        + '", "timeout": 1000, "retry": 1}]}'
    )
    # A legacy file with many command lines, run by each of its variants.
    lines = []
    for i in range(400):
        lines.append(
            "<command><string>fastboot flash part%d $kboot_file</string><timeout>%d</timeout>"
            "<retry>1</retry><description>step %d</description></command>" % (i, 1000 + i, i)
        )
    variants = "".join(
        "<fru_config><name>N%d</name><value>%d</value><description>d%d</description></fru_config>" % (i, i, i)
        for i in range(5)
    )
    seeds["many-command-lines.xml"] = (
        '<flashfile version="1.0"><id>fastboot</id><file TYPE="KBOOT"><name>images/boot-user.img</name></file>'
        "<fru_configs>"
        + variants
        + "</fru_configs>"
        + "".join(lines)
        + "</flashfile>\n"
    )
    return seeds


def spid_seeds():
    tags = ("vendor", "platform_family", "product_line", "hardware")
    nested = "<spid_database>"
    for tag in tags:
        for i in range(1, 126):
            nested += '<%s id="%x" name="%s%d">' % (tag, i, tag, i)
    for tag in reversed(tags):
        nested += ("</%s>" % tag) * 125
    nested += "</spid_database>\n"
    vendors = "".join(
        '<vendor id="%x" name="V%d"><platform_family id="1" name="F"><product_line id="2" name="L">'
        '<hardware id="%x" name="H%d"/></product_line></platform_family></vendor>' % (i, i, i, i)
        for i in range(2000)
    )
    return {
        "nested-30000-deep.xml": "<spid_database>" + "<x>" * 30000 + "</x>" * 30000 + "</spid_database>\n",
        "nested-levels-125-deep.xml": nested,
        "many-vendors.xml": "<spid_database>" + vendors + "</spid_database>\n",
    }


def settings_seeds(section, keys):
    """A settings file with a 30 KB value and one with a thousand keys: far
    past the committed seeds, and small enough that the fuzzer still runs
    many inputs a second. Two long lists besides, one on a single line and
    one over backslash-continued lines: what is read is written back when a
    default is added, element by element (the targets built with the
    sanitizers leave them out, see fuzz::checkSettingsText)."""
    many = "".join("key%d=value %d\n" % (i, i) for i in range(1000))
    elements = ["e%05d" % i for i in range(20000)]
    return {
        "long-value.ini": "[%s]\n%s=%s\n" % (section, keys[0], "v" * 30000),
        "many-keys.ini": "[%s]\n%s=1\n%s" % (section, keys[-1], many),
        "list-of-20000.ini": "[%s]\n%s=%s\n" % (section, keys[0], ",".join(elements)),
        "list-over-50000-lines.ini": "[%s]\n%s=%s\n"
        % (section, keys[0], "".join("v%d,\\\n" % (i % 10) for i in range(50000))),
    }


def other_seeds():
    """Long lines and many entries for the readers of small texts, kept to
    tens of KB for the same reason."""
    log_line = "11/25/26 14:03:09.123 ERROR  : [X] "
    return {
        "child_log": {
            "long-line": log_line + "x" * 30000 + "\n",
            "many-lines": "".join(log_line + "line %d\n" % i for i in range(500)),
        },
        "command_line": {
            "long-argument": "--flash-file=" + "f" * 30000 + ".json\n",
            "many-arguments": "".join("--parameter\nimage%d=boot%d.img\n" % (i, i) for i in range(1000)),
        },
        "file_type": {
            "deep-flash.json": '{"flash": ' + deep_list(DEPTH, 20000) + "}\n",
        },
        "wireseat_configuration": {
            "many-drivers.json": "{"
            + ",\n".join(
                '"driver": {"name": "d%d", "driver_type": 1, "filter_device": true, "vid": "0x%04x",'
                ' "pid": "0x0(a65|9ef)"}' % (i, i)
                for i in range(300)
            )
            + "}\n",
        },
    }


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: generate-seeds.py OUTPUT_FOLDER")
    output = sys.argv[1]
    targets = {
        "flashfile": flashfile_seeds(),
        "spid_database": spid_seeds(),
        "options": settings_seeds("General", ["StrOptDownloadDir", "LOGLEVEL"]),
        "external_tools": settings_seeds("Tools", ["adb", "mytool"]),
        "usb_map": settings_seeds("USB_MAP", ["1-2.1", "1-2.2"]),
    }
    targets.update(other_seeds())
    corpus = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
    for target in sorted(os.listdir(corpus)):
        folder = os.path.join(output, target)
        os.makedirs(folder, exist_ok=True)
        for name, text in targets.get(target, {}).items():
            path = os.path.join(folder, name)
            data = text.encode("utf-8")
            # Unchanged seeds keep their time, so builds do not redo work.
            if os.path.exists(path):
                with open(path, "rb") as existing:
                    if existing.read() == data:
                        continue
            with open(path, "wb") as out:
                out.write(data)


if __name__ == "__main__":
    main()
