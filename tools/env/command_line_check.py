#!/usr/bin/python3
"""Whether Wine can start a Windows program with these arguments: the command line Wine builds from them
(the program's Windows path in quotes, then each argument, quoted where it holds a blank or a quote, joined by
blanks) must stay below 32,767 UTF-16 units, or Wine ends the program unstarted with status 1 and no word.

    command_line_check.py PROGRAM [ARGUMENT...]     exit status 0: fits; 1: too long (a message on stderr)

The wine wrapper of the build's session calls it only for very long argument lists."""
import os
import sys

LIMIT = 32767


def windows_program(path):
    # An existing Linux path becomes its place on drive Z:, as Wine names it, in quotes as Wine puts it.
    if os.path.exists(path):
        path = "Z:" + os.path.abspath(path).replace("/", "\\")
    return '"' + path + '"'


def quoted(arg):
    if arg and not any(c in arg for c in ' \t"'):
        return arg
    out, backslashes = '"', 0
    for c in arg:
        if c == "\\":
            backslashes += 1
            continue
        if c == '"':
            out += "\\" * (2 * backslashes + 1) + '"'
        else:
            out += "\\" * backslashes + c
        backslashes = 0
    return out + "\\" * (2 * backslashes) + '"'


def units(text):
    return len(text.encode("utf-16-le", "surrogatepass")) // 2


def main():
    if len(sys.argv) < 2:
        return 0
    line = " ".join([windows_program(sys.argv[1])] + [quoted(a) for a in sys.argv[2:]])
    n = units(line)
    if n < LIMIT:
        return 0
    name = os.path.basename(sys.argv[1])
    sys.stderr.write("%s: the command line would be %d characters long; Windows allows at most %d (%d with the "
                     "closing null), so the program was not started\n" % (name, n, LIMIT - 1, LIMIT))
    return 1


sys.exit(main())
