// Every test program's main: a child mode when asked for one (see
// tests/support/child.h), the tests otherwise.
#include <gtest/gtest.h>

#include "tests/support/child.h"

int main(int argc, char** argv) {
  int child = agg::testing::RunChildModeIfAsked(argc, argv);
  if (child >= 0) return child;
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
