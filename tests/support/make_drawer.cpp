// qv_make_drawer DIR: writes the drawer of test archives (drawer.h) into
// DIR, as DIR/drawer/..., for scripts and for trying qv by hand.
#include <cstdio>
#include <exception>

#include "tests/support/drawer.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: qv_make_drawer DIR\n", stderr);
    return 1;
  }
  try {
    qv::test::WriteDrawer(argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qv_make_drawer: %s\n", e.what());
    return 1;
  }
  return 0;
}
