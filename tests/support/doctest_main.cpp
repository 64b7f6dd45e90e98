// Entry point of every unit-test program.
#define DOCTEST_CONFIG_IMPLEMENT
#include <doctest/doctest.h>

#include <cstdio>

int main(int argc, char** argv) {
  // The runner script takes a program that has written nothing for a while as one that never started (a hang in
  // Wine's start-up), so the first line goes out at once, before any test.
  std::fputs("test program started\n", stdout);
  std::fflush(stdout);
  doctest::Context context(argc, argv);
  return context.run();
}
