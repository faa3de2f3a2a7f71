/*
 * Runs a program in a directory of its own and turns what it leaves there into data for the tests.
 * Run writes the deck files, starts the program and keeps its exit status; the logs and result
 * files are read back later, on request, so the RunDir must still exist then. The text helpers cut
 * logs into lines, abort messages and numbers, and parse_table and parse_msh build on them. The
 * parsers report a bad layout as a failure of the current test, mostly without stopping it.
 */
#include "run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace th
{

namespace fs = std::filesystem;

// With FEMKIT_KEEP_RUNS set to a directory, every run directory is made
// there under the name of its test and kept, so that the result files of
// two builds can be compared file by file.
RunDir::RunDir(const std::string& name)
{
    // The counter separates directories of the same name within one process; in the temporary
    // directory the process id separates concurrent processes.
    static std::atomic<int> counter{0};
    const std::string n = std::to_string(counter++);
    if (const char* keep = std::getenv("FEMKIT_KEEP_RUNS"))
    {
        const auto* t = ::testing::UnitTest::GetInstance()->current_test_info();
        // The test's name is part of the path, so with FEMKIT_KEEP_RUNS set a RunDir can only be
        // made while a test is running.
        dir_ = fs::path(keep) / (std::string(t->test_suite_name()) + "." + t->name() + "-" + name + "-" + n);
        keep_ = true;
    }
    else
        dir_ = fs::temp_directory_path() / ("femkit-" + name + "-" + std::to_string(::getpid()) + "-" + n);
    // A kept directory has the same name in the next run, so old result files must go before they
    // can be taken for new ones.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
}

RunDir::~RunDir()
{
    std::error_code ec;
    // The directory of a failed test stays on disk. The error code form of remove_all reports a
    // failed removal without throwing, which matters in a destructor.
    if (!keep_ && !::testing::Test::HasFailure())
        fs::remove_all(dir_, ec);
}

void RunDir::write(const std::string& file, const std::string& text) const
{
    std::ofstream f(dir_ / file, std::ios::binary);
    f << text;
}

// A file that cannot be opened gives an empty string and no failure; exists() tells a missing file
// from an empty one.
std::string RunDir::read(const std::string& file) const
{
    std::ifstream f(dir_ / file, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

bool RunDir::exists(const std::string& file) const { return fs::exists(dir_ / file); }

int RunDir::run(const std::string& exe, const std::vector<std::string>& args) const
{
    // exe is looked up after the cd, so a relative path counts from the run directory. The quotes
    // keep paths and arguments with blanks in one piece.
    std::string cmd = "cd '" + dir_.string() + "' && '" + exe + "'";
    for (const std::string& a : args)
        cmd += " '" + a + "'";
    cmd += " </dev/null >stdout 2>stderr";
    const int rc = std::system(cmd.c_str());
    // This is the status of the shell, which passes on that of the program, or its own when the cd
    // fails. -1 means that the shell did not end by a normal exit.
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::vector<std::string> split_lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream s(text);
    std::string l;
    // A final newline adds no empty line, but blank lines inside the text are kept: "a\n\nb\n"
    // gives three items.
    while (std::getline(s, l))
        out.push_back(l);
    return out;
}

std::string squash(const std::string& s)
{
    std::string out;
    // A blank is kept only after a non-blank, so "  a   b " becomes "a b " and the loop below
    // drops the last one. Tabs are left alone.
    for (char c : s)
        if (c != ' ' || (!out.empty() && out.back() != ' '))
            out += c;
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

std::vector<std::string> aborts(const std::string& log)
{
    std::vector<std::string> out;
    for (const auto& l : split_lines(log))
        if (l.find("ABORT") != std::string::npos)
            out.push_back(squash(l));
    return out;
}

std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix)
{
    std::vector<std::string> out;
    for (const auto& l : split_lines(text))
        if (l.rfind(" " + prefix, 0) == 0)
            out.push_back(l);
    return out;
}

std::vector<double> numbers_after(const std::string& line, const std::string& label)
{
    std::vector<double> v;
    const auto p = line.find(label);
    if (p == std::string::npos)
        return v;
    std::istringstream s(line.substr(p + label.size()));
    std::string t;
    // An item that is not a number counts as 0 and is not skipped: "T = 3 s" after the label "T ="
    // gives 3, 0. A missing label gives an empty list.
    while (s >> t)
        v.push_back(std::strtod(t.c_str(), nullptr));
    return v;
}

// The pointers lead into blocks, so they hold only while this Msh lives and its blocks are not
// changed; keep the Msh in a variable before calling this.
std::vector<const MshBlock*> Msh::named(const std::string& name) const
{
    std::vector<const MshBlock*> out;
    for (const auto& b : blocks)
        if (b.name == name)
            out.push_back(&b);
    return out;
}

namespace
{

// First whitespace item of a line as an integer / real.
int int_of(const std::string& l) { return std::atoi(l.c_str()); }
double real_of(const std::string& l) { return std::strtod(l.c_str(), nullptr); }

} // namespace

std::vector<double> reals(const std::string& l)
{
    std::vector<double> v;
    std::istringstream s(l);
    std::string t;
    while (s >> t)
        v.push_back(std::strtod(t.c_str(), nullptr));
    return v;
}

std::vector<Block> parse_table(const std::string& text, int Nn)
{
    std::vector<Block> out;
    const auto L = split_lines(text);
    std::size_t i = 0;
    while (i < L.size())
    {
        Block b;
        // Both prefixes, " n    = " and " time = ", are 8 characters long, hence substr(8). Blocks
        // must follow each other directly, as a blank line between them would fail here.
        EXPECT_EQ(L[i].rfind(" n    = ", 0), 0u) << L[i];
        b.n = std::atoi(L[i].substr(8).c_str());
        ++i;
        if (i + 1 + static_cast<std::size_t>(Nn) > L.size())
        {
            ADD_FAILURE() << "table ends inside a block";
            break;
        }
        EXPECT_EQ(L[i].rfind(" time = ", 0), 0u) << L[i];
        b.time = std::strtod(L[i].substr(8).c_str(), nullptr);
        ++i;
        b.label = L[i].size() > 1 ? L[i].substr(1) : "";
        ++i;
        for (int k = 0; k < Nn; ++k)
            b.rows.push_back(reals(L[i++]));
        out.push_back(std::move(b));
    }
    return out;
}

Msh parse_msh(const std::string& text)
{
    Msh m;
    const auto L = split_lines(text);
    std::size_t i = 0;
    // Hands out the next line and moves on. At the end of the text it reports a failure and
    // returns a static string, so that the reference stays valid.
    auto next = [&]() -> const std::string&
    {
        static const std::string empty;
        if (i >= L.size())
        {
            ADD_FAILURE() << "post.msh ends early";
            return empty;
        }
        return L[i++];
    };
    while (i < L.size())
    {
        // Lines that match no heading below, closing lines such as $EndNodes among them, are
        // passed over.
        const std::string l = L[i++];
        if (l == "$Nodes")
        {
            const int n = int_of(next());
            for (int k = 0; k < n; ++k)
            {
                auto v = reals(next());
                EXPECT_EQ(v.size(), 4u);
                EXPECT_EQ(static_cast<int>(v[0]), k + 1);
                m.nodes.push_back({v[1], v[2], v[3]});
            }
        }
        else if (l == "$Elements")
        {
            const int n = int_of(next());
            for (int k = 0; k < n; ++k)
            {
                auto v = reals(next());
                std::vector<int> e;
                for (double x : v)
                    e.push_back(static_cast<int>(x));
                m.elements.push_back(e);
            }
        }
        else if (l == "$NodeData" || l == "$ElementData")
        {
            MshBlock b;
            b.kind = l.substr(1);
            // The header gives the number of tags of each type before the tags: one string (the
            // name), one real (the time) and three integers (step, components, number of rows).
            EXPECT_EQ(int_of(next()), 1);
            const std::string name = next();
            const auto q1 = name.find('"'), q2 = name.find('"', q1 + 1);
            EXPECT_EQ(q1, 0u) << name;
            // Takes the text between the quotes: for "head" they stand at 0 and 5, which leaves 4
            // characters from position 1.
            b.name = name.substr(q1 + 1, q2 - q1 - 1);
            EXPECT_EQ(int_of(next()), 1);
            b.time = real_of(next());
            EXPECT_EQ(int_of(next()), 3);
            b.step = int_of(next());
            b.k = int_of(next());
            const int n = int_of(next());
            for (int k = 0; k < n; ++k)
            {
                auto v = reals(next());
                EXPECT_EQ(static_cast<int>(v.size()), b.k + 1);
                EXPECT_EQ(static_cast<int>(v[0]), k + 1);
                // The entity number has been checked against the row's position, so it is dropped
                // and only the values are stored.
                v.erase(v.begin());
                b.rows.push_back(v);
            }
            m.blocks.push_back(std::move(b));
        }
    }
    return m;
}

Run::Run(const std::string& name, const std::string& exe, const deck::Deck& d) : dir(name)
{
    for (const auto& [file, text] : d)
        dir.write(file, text);
    // The deck must be in place before the start. A non-zero status is only stored, since a test
    // may expect the program to abort.
    status = dir.run(exe);
}

} // namespace th
