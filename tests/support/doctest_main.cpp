// Entry point of every unit-test program. Once every case has run and the report is out, the program ends
// at once (TerminateProcess): the process's ordinary exit (static destructors, the system libraries'
// detach) has been seen to wait for ever on a heavily loaded machine after a complete report. The player's
// own shut-down has tests of its own (shell, playback).
#define DOCTEST_CONFIG_IMPLEMENT
#include <doctest/doctest.h>

#include <windows.h>

#include <cstdio>

int main(int argc, char** argv) {
    doctest::Context context(argc, argv);
    const int result = context.run();
    std::fflush(stdout);
    std::fflush(stderr);
    if (context.shouldExit()) return result;
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(result));
    return result;
}
