/*
 * Compares two texts line by line, strict about wording and lenient about numbers. Each line is
 * split by skeleton into a layout and a list of values. expect_same_text asserts equal line
 * counts, layouts and list lengths first, so that its loops index both sides within bounds.
 * data_file reads a whole file from the folder FEMKIT_TEST_DATA; a missing one fails the test and
 * yields empty text.
 */
#include "filediff.h"

#include "run.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace th
{

std::string skeleton(const std::string& line, std::vector<double>& nums)
{
    std::string out;
    const char* p = line.c_str();
    std::size_t i = 0;
    while (i < line.size())
    {
        const char c = line[i];
        // A sign or point starts a number only before a digit or point, so a lone dash stays text,
        // while "1-2" becomes "##" with 1 and -2.
        const bool digit_next =
            i + 1 < line.size() && (std::isdigit(static_cast<unsigned char>(line[i + 1])) || line[i + 1] == '.');
        const bool starts =
            std::isdigit(static_cast<unsigned char>(c)) || ((c == '-' || c == '+' || c == '.') && digit_next);
        if (!starts)
        {
            out += c;
            ++i;
            continue;
        }
        char* end = nullptr;
        const double v = std::strtod(p + i, &end);
        // Where strtod reads nothing, as at "..", a length of 1 keeps the loop moving.
        const std::size_t len = end > p + i ? static_cast<std::size_t>(end - (p + i)) : 1;
        if (i > 0 && std::isalpha(static_cast<unsigned char>(line[i - 1])))
            out += line.substr(i, len);
        else
        {
            out += '#';
            nums.push_back(v);
        }
        i += len;
    }
    return out;
}

void expect_same_text(const std::string& got, const std::string& want, double rtol)
{
    const auto g = split_lines(got), w = split_lines(want);
    ASSERT_EQ(g.size(), w.size());
    for (std::size_t i = 0; i < g.size(); ++i)
    {
        std::vector<double> a, b;
        const std::string sa = skeleton(g[i], a), sb = skeleton(w[i], b);
        ASSERT_EQ(sa, sb) << "line " << i + 1 << ": " << g[i];
        ASSERT_EQ(a.size(), b.size()) << "line " << i + 1;
        // The 1 keeps the tolerance above zero when the wanted value is 0: rtol 1e-6 allows 1e-6
        // there and about 1e-3 at 1000.
        for (std::size_t q = 0; q < a.size(); ++q)
            EXPECT_NEAR(a[q], b[q], rtol * (1 + std::fabs(b[q]))) << "line " << i + 1 << ": " << g[i];
    }
}

std::string data_file(const std::string& name)
{
    std::ifstream f(std::string(FEMKIT_TEST_DATA) + "/" + name, std::ios::binary);
    EXPECT_TRUE(f.good()) << "missing test data file " << name;
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

} // namespace th
