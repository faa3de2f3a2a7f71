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

// "a, b, c" of the words, each as item() shows it.
std::string join(const std::vector<std::string>& words);

// A name from a file (a key, a group of a mesh) as messages show it: as it
// is when it prints and is short, else quoted, escaped and cut as the
// programs' reader shows an item (fk::quote_item).
std::string item(const std::string& name);

// A line for the terminal: every byte that does not print escaped as the
// programs' reader escapes it (\xNN), whatever part of the line it is in.
std::string printable(const std::string& line);

// The whole of an input file. A directory, a FIFO, a device or a file that
// cannot be opened or read is an IoError naming it and what it is, at once
// (a FIFO is never opened, so nothing waits on it).
std::string read_input(const std::string& path);

} // namespace mk
