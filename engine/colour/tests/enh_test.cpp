#include <gtest/gtest.h>
TEST(Enh, Builds) {}
