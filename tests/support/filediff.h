// A text comparison that reads the numbers of two files as numbers: every
// line must have the same layout, its numbers agreeing within a tolerance.
#pragma once

#include <string>
#include <vector>

namespace th
{

// The layout of a line with its numbers replaced by '#', and the numbers.
// Digits that follow a letter (C1, qd2) stay text.
std::string skeleton(const std::string& line, std::vector<double>& nums);

// got and want line by line: the same skeleton, the numbers within
// rtol (1 + |want|).
void expect_same_text(const std::string& got, const std::string& want, double rtol);

// The text of a file of the tests' data folder.
std::string data_file(const std::string& name);

} // namespace th
