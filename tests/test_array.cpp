// The array views: column-major addressing with lower bounds, and the
// subscript check of the test builds.
#include "femkit/array.h"

#include <gtest/gtest.h>

using namespace fk;

TEST(ArrayView, ColumnMajorWithLowerBounds)
{
    RArr3 a("a", {2, 3, Dim(0, 2)}); // (1:2, 1:3, 0:2)
    double* p = a.data();
    for (int k = 0; k <= 2; ++k)
        for (int j = 1; j <= 3; ++j)
            for (int i = 1; i <= 2; ++i)
                a(i, j, k) = 100 * k + 10 * j + i;
    // the first index runs fastest, the lower bound of the last is 0
    EXPECT_EQ(p[0], a(1, 1, 0));
    EXPECT_EQ(p[1], a(2, 1, 0));
    EXPECT_EQ(p[2], a(1, 2, 0));
    EXPECT_EQ(p[6], a(1, 1, 1));
    EXPECT_EQ(p[17], a(2, 3, 2));
    EXPECT_EQ(a.view().col(2, 1)(2), a(2, 2, 1));
    EXPECT_EQ(a.size(), 18);
}

#ifdef FEMKIT_BOUNDS_CHECK

// Every rank, with lower bounds 0 and 1: the first and the last subscript of
// each dimension pass, one before the first and one past the last are refused.
TEST(ArrayViewDeathTest, SubscriptsOutsideTheExtentsAreRefused)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    RVec v1("v1", {3});
    RVec v0("v0", {Dim(0, 2)});
    RMat m("m", {2, Dim(0, 3)});
    RArr3 a3("a3", {2, 2, Dim(0, 1)});
    RArr4 a4("a4", {2, 3, 1, 2});
    EXPECT_NO_FATAL_FAILURE((v1(1), v1(3), v0(0), v0(2), m(2, 0), m(1, 3), a3(2, 2, 0), a4(2, 3, 1, 2)));
    const char* refused = "subscript .* outside";
    EXPECT_DEATH(v1(4), refused);
    EXPECT_DEATH(v1(0), refused);
    EXPECT_DEATH(v0(3), refused);
    EXPECT_DEATH(v0(-1), refused);
    EXPECT_DEATH(m(3, 0), refused);
    EXPECT_DEATH(m(1, 4), refused);
    EXPECT_DEATH(m(1, -1), refused);
    EXPECT_DEATH(a3(1, 3, 0), refused);
    EXPECT_DEATH(a3(1, 1, 2), refused);
    EXPECT_DEATH(a4(1, 1, 2, 1), refused);
    EXPECT_DEATH(a4(1, 1, 1, 3), refused);
    // a slice of a 1-D view that reaches past its end
    EXPECT_DEATH(v1.view().from(2, 3), "slice .* outside");
}

#endif
