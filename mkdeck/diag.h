// Errors of mkdeck's inputs. Every error is one line that names the file,
// the key (and its line, where known) and what was expected; all errors of
// a stage are collected before the program stops, so one run lists them all.
#pragma once

#include <string>
#include <vector>

namespace mk
{

class Diag
{
  public:
    explicit Diag(std::string file) : file_(std::move(file)) {}
    // "FILE:LINE: KEY: TEXT" (without ":LINE" when line is 0).
    void error(long line, const std::string& key, const std::string& text);
    bool empty() const { return lines_.empty(); }
    const std::vector<std::string>& lines() const { return lines_; }
    const std::string& file() const { return file_; }

  private:
    std::string file_;
    std::vector<std::string> lines_;
};

// A stop with one or more error lines for stderr.
struct Failure
{
    std::vector<std::string> lines;
};

// Throws Failure with the collected lines when there are any.
void stop_on(const Diag& d);

// The candidate nearest to word by edit distance (the first of equals).
std::string nearest(const std::string& word, const std::vector<std::string>& candidates);

// "a, b, c" of the words.
std::string join(const std::vector<std::string>& words);

// The whole of an input file. A directory, a FIFO, a device or a file that
// cannot be opened or read is an IoError naming it, at once (a FIFO is never
// opened, so nothing waits on it).
std::string read_input(const std::string& path);

} // namespace mk
