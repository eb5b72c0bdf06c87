#!/usr/bin/env python3
"""Writes help2man's include file for velastro-cli's manual page: the
synopsis, the command list and every command's own help, all taken from the
program's --help output, followed by the sections written by hand (FILES,
BOARD ACCESS). help2man alone would read our one-word-per-command help as
running text.

  man-include.py PROGRAM HAND-WRITTEN.h2m > velastro-cli.h2m
"""
import re
import subprocess
import sys

DESCRIPTION = (
    "velastro-cli runs a command script on every attached board in parallel: boot-ROM "
    "images framed with a checksum, vendor command packets, fastboot commands, and waits "
    "while a board re-enumerates between stages. It is the command-line face of the "
    "Velastro bench tool, with the same script reader and engine as its window.")


def roff(text):
    """Escapes a line of plain text for roff."""
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return "\\&" + text if text[:1] in (".", "'") else text


def verbatim(lines):
    return [".nf"] + [roff(l) for l in lines] + [".fi"]


def main():
    program, hand_written = sys.argv[1], sys.argv[2]
    run = lambda *args: subprocess.run([program, *args], capture_output=True, text=True, check=True).stdout
    general = run("--help").splitlines()
    # The usage lines: the first and every indented one after it.
    usage = [general[0]]
    for line in general[1:]:
        if not line.startswith(" "):
            break
        usage.append(line)
    rest = general[len(usage):]
    out = ["[SYNOPSIS]"] + [".nf"]
    out += [roff(re.sub(r"^(?:[Uu]sage:)?\s*", "", l)) for l in usage] + [".fi", "", "[=DESCRIPTION]", DESCRIPTION]
    commands = []
    for line in rest:
        m = re.match(r"^  (\S+)\s{2,}(.*)$", line)
        if m:
            commands.append(m.group(1))
            out += [".TP", ".B " + roff(m.group(1)), roff(m.group(2))]
        elif line.strip():
            out += [".PP", roff(line.strip())]
    out += ["", "[COMMANDS]"]
    for command in commands:
        text = run("--help", command).splitlines()
        if text == general:  # no help of its own
            continue
        out += [".SS " + roff(command)] + verbatim(text)
    with open(hand_written, encoding="utf-8") as f:
        out += ["", f.read()]
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
