#!/usr/bin/env python3
"""Prints the notices of the toolchain's libraries that are built into our
programs, taken from the installed Debian packages' own copyright files, so
the text always matches the toolchain that made the release.

  notices.py windows   the mingw-w64 thread library (winpthreads, linked
                       statically into both .exe files), the GCC runtime
                       library exception (libstdc++ and libgcc, linked
                       statically), the image decoders (zstd, zlib,
                       liblzma) and SQLite that scripts/windows-deps.sh builds
                       from the same Debian versions as the installed packages
  notices.py linux     the GCC runtime library exception (the startup files,
                       libgcc's static part and the inlined libstdc++ code)
"""
import re
import subprocess
import sys

MINGW_COPYRIGHT = "/usr/share/doc/mingw-w64-x86-64-dev/copyright"
MINGW_GCC_COPYRIGHT = "/usr/share/doc/gcc-mingw-w64-base/copyright"
WINPTHREADS = "mingw-w64-libraries/winpthreads/"
# Only the library is linked in; its test programs are not.
WINPTHREADS_UNUSED = "mingw-w64-libraries/winpthreads/tests_pthread/"


def fail(message):
    sys.stderr.write("notices.py: %s\n" % message)
    sys.exit(1)


def read(path):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except OSError as e:
        fail("cannot read %s (%s): is its package installed?" % (path, e.strerror))


def paragraphs(text):
    """Paragraphs of a machine-readable copyright file, as (fields, raw text)."""
    result = []
    for raw in re.split(r"\n[ \t]*\n", text):
        raw = raw.strip("\n")
        fields, name = {}, None
        for line in raw.splitlines():
            if line[:1] in (" ", "\t") and name:
                fields[name] += "\n" + line
            elif ":" in line:
                name, value = line.split(":", 1)
                fields[name] = value.strip()
        if fields:
            result.append((fields, raw))
    return result


def winpthreads_notice():
    paras = paragraphs(read(MINGW_COPYRIGHT))
    chosen, wanted = [], []
    for fields, raw in paras:
        files = fields.get("Files", "").split()
        if any(f.startswith(WINPTHREADS) and not f.startswith(WINPTHREADS_UNUSED) for f in files):
            chosen.append(raw)
            license_lines = fields.get("License", "").splitlines()
            # A one-line License names a licence whose text stands in its own paragraph.
            if len(license_lines) == 1 and license_lines[0] not in wanted:
                wanted.append(license_lines[0])
    if not chosen:
        fail("%s names no winpthreads files" % MINGW_COPYRIGHT)
    texts = []
    for name in wanted:
        found = [raw for fields, raw in paras if "Files" not in fields and fields.get("License", "").splitlines()[:1] == [name]]
        if not found:
            fail("%s has no text of the licence %s" % (MINGW_COPYRIGHT, name))
        texts.append(found[0])
    return "\n\n".join(chosen + texts)


def runtime_exception(path):
    lines = read(path).splitlines()
    try:
        start = next(i for i, l in enumerate(lines) if l.strip() == "GCC RUNTIME LIBRARY EXCEPTION")
        end = next(i for i in range(start, len(lines)) if lines[i].rstrip().endswith("requirements of the license of GCC."))
    except StopIteration:
        fail("%s holds no GCC runtime library exception" % path)
    return "\n".join(lines[start:end + 1])


# The decoders of compressed images: the binary package whose copyright file
# describes the library, and what it is.
DECODERS = [("libzstd1", "zstd"), ("zlib1g", "zlib"), ("liblzma5", "liblzma (xz)")]
# The records' database, built the same way.
RECORDS = [("libsqlite3-0", "SQLite")]


def decoder_notice(package, name):
    version = subprocess.run(["dpkg-query", "-W", "-f=${Version}", package], capture_output=True, text=True).stdout
    if not version:
        fail("the package %s is not installed (scripts/setup.sh installs it)" % package)
    path = "/usr/share/doc/%s/copyright" % package
    return ("The %s library, Debian version %s, linked into both programs. From %s:" % (name, version, path),
            read(path).strip())


def native_gcc_copyright():
    major = subprocess.run(["gcc", "-dumpversion"], capture_output=True, text=True, check=True).stdout.strip().split(".")[0]
    return "/usr/share/doc/gcc-%s-base/copyright" % major


def main():
    if len(sys.argv) != 2 or sys.argv[1] not in ("windows", "linux"):
        fail("usage: notices.py windows|linux")
    rule = "=" * 72
    parts = []
    if sys.argv[1] == "windows":
        parts.append((
            "The mingw-w64 thread library (winpthreads), linked into Velastro.exe and\n"
            "velastro-cli.exe. From " + MINGW_COPYRIGHT + ":", winpthreads_notice()))
        gcc = MINGW_GCC_COPYRIGHT
        libs = "The GCC runtime libraries (libstdc++, libgcc), linked into both programs"
        parts += [decoder_notice(package, name) for package, name in DECODERS + RECORDS]
    else:
        gcc = native_gcc_copyright()
        libs = "The GCC runtime libraries (libgcc's static part, the startup files and\nthe libstdc++ code that the compiler builds into velastro-cli)"
    parts.append((
        libs + ",\nare under the GNU GPL version 3 with the GCC Runtime Library Exception,\n"
        "which lets a program built with them be passed on under its own terms.\nFrom " + gcc + ":",
        runtime_exception(gcc)))
    out = []
    for head, body in parts:
        out += [rule, head, rule, "", body, ""]
    sys.stdout.write("\n".join(out))


if __name__ == "__main__":
    main()
