// The run fixture of the end-to-end tests: a scratch run directory with deck
// files, running a program in it, and reading back its log and result files.
#pragma once

#include "tools/deckgen.h"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace th
{

// A fresh, empty directory under the system's temporary directory.
class RunDir
{
  public:
    explicit RunDir(const std::string& name);
    ~RunDir();
    void write(const std::string& file, const std::string& text) const;
    std::string read(const std::string& file) const;
    bool exists(const std::string& file) const;
    // Runs the program with its arguments in the directory, stdin empty;
    // stdout and stderr go to the files "stdout" and "stderr" there. Returns
    // the exit status.
    int run(const std::string& exe, const std::vector<std::string>& args = {}) const;
    const std::filesystem::path& path() const { return dir_; }

  private:
    std::filesystem::path dir_;
    bool keep_ = false;
};

std::vector<std::string> split_lines(const std::string& text);
// Blanks collapsed, leading and trailing ones dropped.
std::string squash(const std::string& s);
// The abort lines of a log ("ABORT" anywhere in them), blanks collapsed.
std::vector<std::string> aborts(const std::string& log);
// The lines of a log that begin with the text (after the leading blank).
std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix);
// The whitespace-separated numbers of a line.
std::vector<double> reals(const std::string& line);
// The whitespace-separated numbers after a label on a free-format line.
std::vector<double> numbers_after(const std::string& line, const std::string& label);

// One data block of post.msh.
struct MshBlock
{
    std::string kind; // "NodeData" or "ElementData"
    std::string name; // the string tag without quotes
    double time = 0;
    int step = 0;
    int k = 0;                             // components
    std::vector<std::vector<double>> rows; // rows[i-1] = the k values of entity i
};

struct Msh
{
    std::vector<std::vector<double>> nodes; // x, y, z per node
    std::vector<std::vector<int>> elements; // the 8 integers of each element line
    std::vector<MshBlock> blocks;           // in file order
    // The blocks of one name, in file order.
    std::vector<const MshBlock*> named(const std::string& name) const;
};

// Parses a post.msh; fails the calling test on a malformed layout.
Msh parse_msh(const std::string& text);

// One block of a result table of transport1d.
struct Block
{
    int n = -1;
    double time = 0;
    std::string label;
    std::vector<std::vector<double>> rows; // rows[i-1] = the Ns values of node i
};

// Parses the blocks of a result table of Nn rows each; fails the calling
// test on a malformed layout (a table that ends inside a block among them).
std::vector<Block> parse_table(const std::string& text, int Nn);

// A run of a program on a deck in a fresh directory.
struct Run
{
    RunDir dir;
    int status = -1;
    Run(const std::string& name, const std::string& exe, const deck::Deck& d);
    std::string fout() const { return dir.read("fout.txt"); }
    std::string fdbg() const { return dir.read("fdbg.txt"); }
    std::string err() const { return dir.read("stderr"); }
    std::vector<std::string> aborts() const { return th::aborts(fout()); }
    Msh msh() const { return parse_msh(dir.read("post.msh")); }
};

} // namespace th
