// Fuzz target of a whole program: the input is a deck, run in-process with
// fk::run_program in a scratch folder of its own. FUZZ_PROGRAM names the
// program.
//
// The deck is a sequence of sections, each "%%" and a file name up to the
// line end, then the file's contents up to the next "%%"; text before the
// first section, sections of other names and repeated ones are ignored.
//
// Decks beyond the fuzzing budget are skipped unrun: more than 20000
// elements, nodes, boundary entries, river or drain edges, more than 20
// solves of darcy2d's drains, more than 64 elements at a node, 8
// memory terms or 1000 materials, a product limit that is not in
// 1..4 Nn + 1000 (no limit: a solve that does not converge runs for ever),
// and for the transport programs more than 10^5 node-steps Nn (Nt + 1) or
// 10^6 node-iterations Nn maxit.
//
// Besides the sanitizers, the target checks how every run ends: status 0 or
// 1; 1 exactly when stderr names a failure of the program; a run of status 0
// ends with "Total time=", an abort line in fout.txt or a solver stop; and a
// deck without a NaN or infinity leaves no such value in a result file
// without the abort line that names the file.
#include "darcy2d/darcy2d.h"
#include "transport1d/transport1d.h"
#include "transport2d/transport2d.h"

#include "femkit/frame.h"
#include "femkit/io.h"
#include "scratch.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace
{

namespace fs = std::filesystem;

struct Program
{
    std::function<void(fk::Frame&)> run;
    bool transport;
    std::vector<std::string> inputs, results;
};

const std::map<std::string, Program> programs = {
    {"darcy2d",
     {darcy2d::run,
      false,
      {"finp.txt", "elements.txt", "D.txt", "nodes.txt", "BCs.txt", "source.txt", "solver.txt", "rivers.txt",
       "drains.txt", "wells.txt", "groups.txt", "observations.txt"},
      {"post.msh", "observations.csv"}}},
    {"transport2d",
     {transport2d::run,
      true,
      {"finp.txt", "elements.txt", "V.txt", "D.txt", "materials.txt", "nodes.txt", "BCs.txt", "source.txt",
       "solver.txt", "decay.txt", "wells.txt", "groups.txt", "observations.txt"},
      {"post.msh", "observations.csv"}}},
    {"transport1d",
     {transport1d::run,
      true,
      {"finp.txt", "elements.txt", "V.txt", "D.txt", "materials.txt", "nodes.txt", "BCs.txt", "source.txt",
       "solver.txt", "decay.txt", "wells.txt", "groups.txt", "observations.txt"},
      {"fx.txt", "fc.txt", "ft.txt", "fqc.txt", "fqd.txt", "fj.txt", "fcount.txt", "observations.csv"}}},
};

const char* const name = FUZZ_PROGRAM;
const Program& program = programs.at(name);

using fz::read;
using fz::Scratch;

bool has(const std::string& text, const char* what) { return text.find(what) != std::string::npos; }

// A NaN or an infinity as the writer and the reader spell them.
bool nonfinite_text(std::string text, bool any_case)
{
    if (any_case)
        std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return has(text, " nan") || has(text, " -nan") || has(text, " inf") || has(text, " -inf") ||
           (any_case && (has(text, "nan") || has(text, "inf")));
}

// Writes the deck's sections; returns whether any value may be a NaN or an infinity.
bool write_sections(const std::string& in)
{
    bool nonfinite = false;
    std::vector<std::string> written;
    for (std::size_t p = in.find("%%"); p != std::string::npos;)
    {
        const std::size_t next = in.find("%%", p + 2), eol = in.find('\n', p);
        const std::size_t end = next == std::string::npos ? in.size() : next;
        const std::size_t body = std::min(eol == std::string::npos ? end : eol + 1, end);
        std::string file = in.substr(p + 2, body - p - 2);
        while (!file.empty() && (file.back() == '\n' || file.back() == '\r' || file.back() == ' '))
            file.pop_back();
        const auto& ins = program.inputs;
        if (std::find(ins.begin(), ins.end(), file) != ins.end() &&
            std::find(written.begin(), written.end(), file) == written.end())
        {
            const std::string text = in.substr(body, end - body);
            std::ofstream(file, std::ios::binary) << text;
            written.push_back(file);
            nonfinite = nonfinite || nonfinite_text(text, true);
        }
        p = next;
    }
    return nonfinite;
}

// darcy2d's river and drain edges: at most 20000 of each, and at most 20
// solves while the drains switch. A first record that cannot be read is run.
bool exchange_within_budget()
{
    for (const char* file : {"rivers.txt", "drains.txt"})
    {
        if (!fs::exists(file))
            continue;
        int n = 0, maxit = 0;
        try
        {
            fk::Reader f(file);
            if (std::string(file) == "drains.txt")
                f.record(n, maxit);
            else
                f.record(n);
        }
        catch (const fk::IoError&)
        {
            continue;
        }
        if (n > 20000 || maxit > 20)
            return false;
    }
    return true;
}

// Whether the deck fits the fuzzing budget; a finp.txt that cannot be read
// is run (the program reports it).
bool within_budget()
{
    try
    {
        fk::Reader f("finp.txt");
        int Ne = 0, Nn = 0, Nb = 0, Nm = 0, Np = 0, Nd = 0, Ng = 0, Ns = 1, ip2, ip3, ip6 = 0, maxit = 0;
        double Sx, Kappa, tc, por, tmax = 0, dt = 1, dto, theta, f1, f2, f11, Ctol;
        if (program.transport)
        {
            f.record(Ne, Nn, Nb, Nm, Np);
            f.record(Nd, Ng, Ns);
        }
        else
        {
            f.record(Ne, Nn, Nb, Nm);
            f.record(Nd, Ng);
        }
        // the arrays are allocated before the other records are read
        if (Ne > 20000 || Nn > 20000 || Nb > 20000 || Nm > 1000 || Np > 8 || Nd > 64)
            return false;
        if (program.transport)
        {
            f.record(Sx, Kappa, tc, por);
            f.record(tmax, dt, dto);
            f.record(theta);
        }
        else
            f.record(Sx);
        f.record(ip2, ip3, ip6);
        if (ip6 < 1 || ip6 > 4 * std::max(Nn, 0) + 1000)
            return false;
        if (!program.transport)
            return exchange_within_budget();
        f.record(f1, f2, f11);
        f.record(maxit, Ctol);
        const double nodes = std::max(Nn, 0), steps = std::fabs(tmax / dt);
        return !(nodes * (steps + 1) > 1e5) && nodes * std::max(maxit, 0) <= 1e6;
    }
    catch (const fk::IoError&)
    {
        return true;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const Scratch scratch(name);
    scratch.clear();
    const bool nonfinite_input = write_sections(std::string(reinterpret_cast<const char*>(data), size));
    if (!within_budget())
        return -1; // not added to the corpus
    std::ostringstream err;
    std::streambuf* cerr = std::cerr.rdbuf(err.rdbuf());
    const int status = fk::run_program(name, program.run);
    std::cerr.rdbuf(cerr);

    const std::string e = err.str(), log = read("fout.txt");
    const bool reported = has(e, (std::string(name) + ": ").c_str());
    if (!(status == 0 || status == 1) || (status == 1) != reported)
        __builtin_trap();
    for (char c : e)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\n') || static_cast<unsigned char>(c) >= 0x7f)
            __builtin_trap(); // a message that does not print
    if (status == 0 && !has(log, "Total time=") && !has(log, "ABORT") && !has(e, "problem in bCGstab"))
        __builtin_trap(); // a silent stop
    if (!nonfinite_input && !has(log, "*** ABORT: a result that is not a finite number"))
        for (const auto& file : program.results)
            if (nonfinite_text(read(file), false))
                __builtin_trap(); // a NaN or infinity from finite input, unexplained
    return 0;
}
