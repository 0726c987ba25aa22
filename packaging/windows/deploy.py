#!/usr/bin/env python3
"""Lays out the Windows installation a player gets, and packs it.

    deploy.py names --qt QT --resources DIR --imports DLL,... --out FILE.cpp PROGRAM.exe [...]
    deploy.py stage --qt QT --out DIR --resources DIR --imports DLL,... PROGRAM.exe [...]
    deploy.py zip --stage DIR --out FILE.zip --folder NAME
    deploy.py nsis-lists --stage DIR --out DIR

names: every name in the installation folder that belongs to the launcher, as a C++
source for the rule on the game's file names (the game shares that folder): each
staged file, the installer's own files, and every DLL a deployed program or plugin
imports, the system's too, since Windows would load a same-named file from the folder
in its place. It is computed before the programs are linked, from Qt, the plugins and
the DLLs the programs are linked against (--imports); stage checks the result against
what it really lays out and fails when anything is missing from it.

stage: the programs (without their debug sections), Qt's Windows platform plugin and style plugin in the folders
Qt looks for them beside the program (platforms/, styles/), every DLL they need
beside them, resources/ and a qt.conf. Which DLLs are needed is read from the
programs' and plugins' imports (objdump -p), transitively; a DLL is taken from Qt's
bin/ or from the compiler's own libraries, and one found in neither must be a
system DLL, one mingw-w64 has an import library for; anything else is an error.

zip: the staged tree under one top folder, with fixed time stamps so that the same
tree gives the same archive.

nsis-lists: two files for the installer script: install.nsh (the File commands) and
uninstall.nsh (the Delete and RMDir commands for exactly those files).
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import zipfile

TRIPLET = "x86_64-w64-mingw32"
COMPILER = TRIPLET + "-g++-posix"
OBJDUMP = TRIPLET + "-objdump"
STRIP = TRIPLET + "-strip"

# The plugins a Qt Widgets program needs on Windows, in the folders Qt's own
# deployment puts them in: the platform integration and the native style.
PLUGINS = ["platforms/qwindows.dll", "styles/qwindowsvistastyle.dll"]

# Qt would otherwise also look for plugins under the prefix it computes from
# Qt5Core.dll's place (the folder above the installation); this pins every path
# to the installation itself.
QT_CONF = "[Paths]\nPrefix = .\nPlugins = .\n"

# What of resources/ belongs to the Linux desktop or the installer only.
RESOURCE_EXCLUDES = {"linux", "installer", "README.md"}

# What the installer adds beside the staged tree (installer.nsi).
INSTALLER_FILES = ["uninstall.exe", ".blimmerton-installation"]


def fail(message):
    print("deploy: " + message, file=sys.stderr)
    sys.exit(1)


def imports(pe_file):
    result = subprocess.run([OBJDUMP, "-p", pe_file], capture_output=True, text=True)
    if result.returncode != 0:
        fail("objdump cannot read %s: %s" % (pe_file, result.stderr.strip()))
    return re.findall(r"^\s*DLL Name: (\S+)\s*$", result.stdout, re.MULTILINE)


def compiler_file(name):
    """The compiler's own copy of a library file, or None."""
    found = subprocess.run([COMPILER, "-print-file-name=" + name], capture_output=True, text=True).stdout.strip()
    return os.path.realpath(found) if os.path.isabs(found) and os.path.isfile(found) else None


def locate(dll, qt_bin):
    """Where to copy dll from; None for a system DLL."""
    candidate = os.path.join(qt_bin, dll)
    if os.path.isfile(candidate):
        return candidate
    found = compiler_file(dll)
    if found:
        return found
    stem = dll[:-4] if dll.lower().endswith(".dll") else dll
    if compiler_file("lib" + stem.lower() + ".a"):
        return None
    fail("%s is needed but is neither Qt's, the compiler's, nor a system DLL" % dll)


def import_closure(pe_files, qt_bin, copy_to=None):
    """Every DLL the files import, transitively: lower-cased name -> source (None: the system's).
    With copy_to, each DLL that is not the system's is copied there and stripped."""
    todo = list(pe_files)
    shipped = {}
    while todo:
        for dll in imports(todo.pop()):
            key = dll.lower()
            if key in shipped:
                continue
            source = locate(dll, qt_bin)
            shipped[key] = source
            if source:
                target = source
                if copy_to:
                    target = os.path.join(copy_to, os.path.basename(source))
                    shutil.copy2(source, target)
                    # Debian's runtime DLLs carry their debug sections (libstdc++ is 20 MB so).
                    subprocess.run([STRIP, "--strip-debug", target], check=True)
                todo.append(target)
    return shipped


def resource_files(resources):
    return ["resources/" + name for name in tree(resources) if name.split("/")[0] not in RESOURCE_EXCLUDES]


def launcher_names(args):
    """The names predicted from the inputs alone, the programs still unlinked."""
    qt_bin = os.path.join(args.qt, "bin")
    seeds = [dll for dll in args.imports.split(",") if dll]
    found = [os.path.join(qt_bin, dll) for dll in seeds if os.path.isfile(os.path.join(qt_bin, dll))]
    found += [compiler_file(dll) for dll in seeds if compiler_file(dll)]
    found += [os.path.join(args.qt, "plugins", plugin) for plugin in PLUGINS]
    names = {dll.lower() for dll in seeds}
    names |= set(import_closure(found, qt_bin))
    names |= {os.path.basename(p) for p in args.programs}
    names |= set(PLUGINS) | {"qt.conf"} | set(INSTALLER_FILES) | set(resource_files(args.resources))
    return sorted(names, key=str.lower)


def names(args):
    quoted = ['    "%s",' % n.replace("\\", "\\\\").replace('"', '\\"') for n in launcher_names(args)]
    text = "\n".join([
        "// Made by packaging/windows/deploy.py: the names in the installation folder that belong to the launcher.",
        '#include "patcher/DeployedFiles.h"',
        "",
        "namespace bmr {",
        "",
        "std::span<const std::string_view> deployedFiles() {",
        "    static constexpr std::string_view NAMES[] = {",
    ] + quoted + [
        "    };",
        "    return NAMES;",
        "}",
        "",
        "}  // namespace bmr",
        "",
    ])
    old = open(args.out).read() if os.path.exists(args.out) else None
    if old != text:
        with open(args.out, "w") as out:
            out.write(text)


def stage(args):
    out = args.out
    if os.path.exists(out):
        shutil.rmtree(out)
    os.makedirs(out)
    qt_bin = os.path.join(args.qt, "bin")
    todo = []
    for program in args.programs:
        target = os.path.join(out, os.path.basename(program))
        shutil.copy2(program, target)
        # The DWARF sections are for debuggers here; the symbol table stays, from
        # which DbgHelp names the functions in a crash report.
        subprocess.run([STRIP, "--strip-debug", target], check=True)
        todo.append(target)
    for plugin in PLUGINS:
        source = os.path.join(args.qt, "plugins", plugin)
        if not os.path.isfile(source):
            fail("Qt has no " + plugin)
        target = os.path.join(out, plugin)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy2(source, target)
        todo.append(target)
    shipped = import_closure(todo, qt_bin, copy_to=out)
    shutil.copytree(args.resources, os.path.join(out, "resources"),
                    ignore=lambda d, names: [n for n in names if d == args.resources and n in RESOURCE_EXCLUDES])
    with open(os.path.join(out, "qt.conf"), "w", newline="\r\n") as conf:
        conf.write(QT_CONF)
    for dll, source in sorted(shipped.items()):
        print("  %-28s %s" % (dll, source or "(system)"))
    # The game must not be able to replace any of this: the rule on its names was
    # compiled from the prediction, so a name it lacks would go unguarded.
    predicted = {n.lower() for n in launcher_names(args)}
    missing = sorted({n for n in tree(out) if n.lower() not in predicted} | {d for d in shipped if d not in predicted})
    if missing:
        fail("laid out or imported, but not among the names the game may not use: %s "
             "(the programs import a DLL that BLIMMERTON_DEPLOYED_IMPORTS in cmake/Deployment.cmake lacks?)"
             % ", ".join(missing))


def tree(root):
    """Every file under root, relative, with "/" separators, in a fixed order."""
    files = []
    for directory, dirs, names in os.walk(root):
        dirs.sort()
        for name in sorted(names):
            files.append(os.path.relpath(os.path.join(directory, name), root).replace(os.sep, "/"))
    return files


def make_zip(args):
    partial = args.out + ".part"
    with zipfile.ZipFile(partial, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as archive:
        for name in tree(args.stage):
            info = zipfile.ZipInfo(args.folder + "/" + name, date_time=(2024, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o644 << 16
            with open(os.path.join(args.stage, name), "rb") as source:
                archive.writestr(info, source.read())
    os.replace(partial, args.out)


def nsis_lists(args):
    files = tree(args.stage)
    directories = sorted({os.path.dirname(f) for f in files if "/" in f}, key=lambda d: -d.count("/"))
    os.makedirs(args.out, exist_ok=True)
    win = lambda path: path.replace("/", "\\")
    with open(os.path.join(args.out, "install.nsh"), "w") as install:
        current = None
        for name in files:
            folder = os.path.dirname(name)
            if folder != current:
                install.write('SetOutPath "$INSTDIR%s"\n' % ("\\" + win(folder) if folder else ""))
                current = folder
            install.write('File "%s"\n' % os.path.join(os.path.abspath(args.stage), name))
        install.write('SetOutPath "$INSTDIR"\n')
    with open(os.path.join(args.out, "uninstall.nsh"), "w") as uninstall:
        for name in files:
            uninstall.write('Delete "$INSTDIR\\%s"\n' % win(name))
        for folder in directories:
            uninstall.write('RMDir "$INSTDIR\\%s"\n' % win(folder))


def main():
    parser = argparse.ArgumentParser()
    commands = parser.add_subparsers(dest="command", required=True)
    for command in ("names", "stage"):
        p = commands.add_parser(command)
        p.add_argument("--qt", required=True)
        p.add_argument("--out", required=True)
        p.add_argument("--resources", required=True)
        p.add_argument("--imports", required=True)
        p.add_argument("programs", nargs="+")
    p = commands.add_parser("zip")
    p.add_argument("--stage", required=True)
    p.add_argument("--out", required=True)
    p.add_argument("--folder", required=True)
    p = commands.add_parser("nsis-lists")
    p.add_argument("--stage", required=True)
    p.add_argument("--out", required=True)
    args = parser.parse_args()
    {"names": names, "stage": stage, "zip": make_zip, "nsis-lists": nsis_lists}[args.command](args)


if __name__ == "__main__":
    main()
