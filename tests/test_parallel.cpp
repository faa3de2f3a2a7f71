// darcy2d and transport2d on the ranks of an MPI launcher against one
// process: the same files in the same layout, values within the solver's
// tolerance, and every rank ending as one process ends when the input or the
// solve fails.
#include "support/filediff.h"
#include "support/run.h"
#include "tools/deck_transport2d.h"

#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <sstream>

namespace
{

// A deck run by one process and by P ranks of a program (darcy2d unless
// named), each in a folder of its own.
struct Runs
{
    th::RunDir one, many;
    int status_one = -1, status_many = -1;
    Runs(const std::string& name, const deck::Deck& d, int P, const char* exe = DARCY2D_EXE)
        : one(name + "-1"), many(name + "-" + std::to_string(P))
    {
        for (const auto& [file, text] : d)
        {
            one.write(file, text);
            many.write(file, text);
        }
        status_one = one.run(exe);
        status_many = many.run(MPIEXEC, {"--allow-run-as-root", "--oversubscribe", "-n", std::to_string(P), exe});
    }
};

// What the program wrote on stderr, without the notices of the launcher
// (blocks between lines of dashes) that follow a non-zero exit status.
std::string program_err(const th::RunDir& dir)
{
    std::string out;
    bool notice = false;
    for (const std::string& l : th::split_lines(dir.read("stderr")))
    {
        const bool dashes = l.size() > 20 && l.find_first_not_of('-') == std::string::npos;
        if (dashes)
            notice = !notice;
        else if (!notice)
            out += l + "\n";
    }
    return out;
}

// The log and trace without the values of their timing lines.
std::string untimed(const std::string& text)
{
    std::string out = text;
    for (std::size_t at = out.find("time="); at != std::string::npos; at = out.find("time=", at + 5))
    {
        std::size_t b = at + 5;
        while (b < out.size() && out[b] == ' ')
            ++b;
        const std::size_t e = out.find_first_of(" \n", b);
        out.erase(at + 5, (e == std::string::npos ? out.size() : e) - (at + 5));
    }
    return out;
}

// Everything but the results' values equal; those within rtol (1 + |value|).
void expect_same_run(const Runs& r, double rtol)
{
    EXPECT_EQ(r.status_many, r.status_one);
    EXPECT_EQ(program_err(r.many), r.one.read("stderr"));
    EXPECT_EQ(untimed(r.many.read("fout.txt")), untimed(r.one.read("fout.txt")));
    EXPECT_EQ(untimed(r.many.read("fdbg.txt")), untimed(r.one.read("fdbg.txt")));
    const std::string got = r.many.read("post.msh"), want = r.one.read("post.msh");
    // the mesh and the element fields are the values read: byte for byte
    const std::size_t mesh = want.find("$NodeData");
    EXPECT_EQ(got.substr(0, mesh), want.substr(0, mesh));
    th::expect_same_text(got, want, rtol);
    for (const char* f : {"budget.csv", "water_budget.csv", "observations.csv"})
    {
        SCOPED_TRACE(f);
        EXPECT_EQ(r.many.exists(f), r.one.exists(f));
        if (r.one.exists(f))
            th::expect_same_text(r.many.read(f), r.one.read(f), rtol);
    }
    // the solve summary: a row per solve where one process has one, the same
    // place and status (the iterations are those of the preconditioner, which
    // the ranks split, and the seconds their own)
    const auto got_s = th::split_lines(r.many.read("solves.csv")), want_s = th::split_lines(r.one.read("solves.csv"));
    ASSERT_EQ(got_s.size(), want_s.size());
    ASSERT_FALSE(want_s.empty());
    EXPECT_EQ(got_s[0], want_s[0]);
    auto place = [](const std::string& row)
    {
        std::size_t at = 0;
        for (int k = 0; k < 5; ++k)
            at = row.find(',', at) + 1;
        return row.substr(0, at);
    };
    for (std::size_t i = 1; i < want_s.size(); ++i)
        EXPECT_EQ(place(got_s[i]), place(want_s[i]));
}

// Observation points: within elements, on the edge between two elements and
// at a node of four (the element of lowest number takes them), at a corner
// of the domain.
std::string observation_points(double Lx, double Ly, int nx, int ny)
{
    const double hx = Lx / nx, hy = Ly / ny;
    std::ostringstream o;
    o.precision(17);
    o << "5\n"
      << 0.37 * Lx << ' ' << 0.61 * Ly << " mw-1\n"
      << (nx / 2) * hx << ' ' << 0.3 * hy << " on-an-edge\n"
      << (nx / 2) * hx << ' ' << (ny / 2) * hy << " at-a-node\n"
      << Lx << ' ' << Ly << " corner\n"
      << 0.9 * Lx << ' ' << 0.13 * Ly << " mw.2\n";
    return o.str();
}

// darcy2d with every kind of boundary and term: prescribed heads on the
// left, a river on the right, a prescribed flux on the top, drains along
// the top of which some switch off, recharge and a pumping well in the
// source, a pumping and an injecting well of wells.txt (each in an element
// whose corners are owned by two ranks when 2 or 4 ranks take blocks),
// named groups of the entries and wells, observation points.
deck::Deck darcy_with_every_term()
{
    deck::DarcyCase c;
    c.g = {24, 20, 24.0, 10.0};
    c.Dxx = 1.5, c.Dyx = 0.2, c.Dxy = 0.2, c.Dyy = 1.0;
    c.hleft = 10;
    c.right = 'R', c.level = 4, c.cond = 0.8;
    c.qtop = -0.01;
    c.src = 0.02;
    c.well = -0.5, c.wellx = 12.5, c.welly = 4.5;
    c.tol = 1e-13;
    c.maxmv = 20000;
    deck::Deck d = deck::darcy_deck(c);
    const int nx = c.g.nx, ny = c.g.ny;
    deck::Text drains;
    (drains << nx << 20).nl();
    deck::side_edges(c.g, deck::Side::top,
                     [&](int e, int edge, double xa, double, double, double)
                     { (drains << edge << e << 9.0 - 0.1 * xa << 9.0 - 0.1 * xa << 0.6 << 0.6).nl(); });
    d["drains.txt"] = drains.s;
    d["wells.txt"] = "2\n" + std::to_string(c.g.element(7, ny / 2)) + " 0.3 -0.2 -0.4\n" +
                     std::to_string(c.g.element(17, ny / 4)) + " -0.5 0.5 0.25\n";
    d["groups.txt"] = "4\nwest BCs.txt 1 " + std::to_string(ny) + "\n\"north bank\" BCs.txt " +
                      std::to_string(ny + 1) + " " + std::to_string(ny + nx) + "\nstream rivers.txt 1 " +
                      std::to_string(ny) + "\npump wells.txt 1 1\n";
    d["observations.txt"] = observation_points(c.g.Lx, c.g.Ly, nx, ny);
    return d;
}

deck::DarcyCase every_boundary_kind()
{
    deck::DarcyCase c;
    c.g = {24, 20, 2.0, 1.5};
    c.Dxx = 2, c.Dyx = 0.5, c.Dxy = 0.5, c.Dyy = 1;
    c.hleft = 1, c.hright = 0.2, c.qtop = -0.1, c.src = 0.5;
    c.well = 0.3, c.wellx = 0.7, c.welly = 0.8;
    c.tol = 1e-12;
    c.maxmv = 20000;
    return c;
}

// Line n (1-based) of a deck file replaced.
void set_line(deck::Deck& d, const std::string& file, int n, const std::string& text)
{
    std::vector<std::string> lines = th::split_lines(d[file]);
    lines[static_cast<std::size_t>(n - 1)] = text;
    std::string s;
    for (const std::string& l : lines)
        s += l + "\n";
    d[file] = s;
}

// Every record split over two lines, an empty line between records and a
// comment behind each: the reader's rules, which the ranks' blocks follow.
std::string split_records(const std::string& text)
{
    std::string out;
    for (const std::string& l : th::split_lines(text))
    {
        std::istringstream s(l);
        std::vector<std::string> items;
        for (std::string t; s >> t;)
            items.push_back(t);
        for (std::size_t k = 0; k < items.size(); ++k)
            out += (k == items.size() / 2 ? "\n" : " ") + items[k];
        out += "   trailing words are not read\n\n";
    }
    return out;
}

TEST(Parallel, Darcy2dOnRanksWritesTheFilesOfOneProcess)
{
    struct Case
    {
        const char* name;
        deck::Deck d;
        const char* solver; // solver.txt
        int ipar2;
    };
    deck::Deck hetero = deck::darcy2d_hetero(30, 1);
    set_line(hetero, "finp.txt", 5, "1e-12 1e-30 0");
    deck::Deck split = deck::darcy_deck(every_boundary_kind());
    for (const char* f : {"elements.txt", "nodes.txt", "D.txt", "source.txt"})
        split[f] = split_records(split[f]);
    const std::vector<Case> cases = {
        {"plain", deck::darcy_deck(every_boundary_kind()), nullptr, 0},
        {"ilu0 right", deck::darcy_deck(every_boundary_kind()), "preconditioner = ilu0\n", 2},
        {"ilu0 right, PT-Scotch", deck::darcy_deck(every_boundary_kind()), "preconditioner = ilu0\npartition = ptscotch\n",
         2},
        {"ilu0 both sides", deck::darcy_deck(every_boundary_kind()), "preconditioner = ilu0\n", 3},
        {"amg right", deck::darcy_deck(every_boundary_kind()), "preconditioner = amg\n", 2},
        {"amg left, blocks", deck::darcy_deck(every_boundary_kind()), "preconditioner = amg\npartition = blocks\n", 1},
        {"log-normal field, amg, PT-Scotch", hetero, "preconditioner = amg\npartition = ptscotch\n", 2},
        {"log-normal field, amg", hetero, "preconditioner = amg\n", 2},
        {"log-normal field, amg, blocks", hetero, "preconditioner = amg\npartition = blocks\n", 2},
        {"records over several lines", split, "preconditioner = amg\n", 2},
        {"rivers, drains, groups, observation points, amg", darcy_with_every_term(), "preconditioner = amg\n", 2},
        {"rivers, drains, groups, observation points, ilu0, PT-Scotch", darcy_with_every_term(),
         "preconditioner = ilu0\npartition = ptscotch\n", 2},
    };
    for (const Case& k : cases)
        for (int P : {2, 4})
        {
            SCOPED_TRACE(std::string(k.name) + ", " + std::to_string(P) + " ranks");
            deck::Deck d = k.d;
            std::vector<std::string> finp = th::split_lines(d["finp.txt"]);
            std::istringstream rec(finp[3]);
            int ipar2, ipar3, ipar6;
            rec >> ipar2 >> ipar3 >> ipar6;
            set_line(d, "finp.txt", 4, std::to_string(k.ipar2) + " " + std::to_string(ipar3) + " " +
                                           std::to_string(ipar6));
            if (k.solver)
                d["solver.txt"] = k.solver;
            Runs r("par-same", d, P);
            ASSERT_EQ(r.status_one, 0);
            ASSERT_NE(r.one.read("post.msh").find("\"q\""), std::string::npos) << r.one.read("fout.txt");
            expect_same_run(r, 1e-7);
        }
}

TEST(Parallel, OneProcessUnderTheLauncherIsTheProgramItself)
{
    const deck::Deck d = deck::darcy_deck(every_boundary_kind());
    Runs r("par-one", d, 1);
    EXPECT_EQ(r.status_many, 0);
    EXPECT_EQ(r.many.read("post.msh"), r.one.read("post.msh"));
    EXPECT_EQ(untimed(r.many.read("fout.txt")), untimed(r.one.read("fout.txt")));
}

// Faults that one rank meets in its share end every rank with the message
// and status of one process: the first fault of a file in the order of its
// records, the checks listed in the order of the elements.
TEST(Parallel, AFaultOnOneRankEndsEveryRankAsOneProcessEnds)
{
    const deck::DarcyCase c = every_boundary_kind();
    const int Ne = c.g.elements(), Nn = c.g.nodes();
    struct Case
    {
        const char* name;
        std::function<void(deck::Deck&)> change;
    };
    const std::vector<Case> cases = {
        {"missing file", [](deck::Deck& d) { d.erase("source.txt"); }},
        {"a letter in the last rank's block", [&](deck::Deck& d) { set_line(d, "nodes.txt", Nn - 3, "1 0.5 x 0"); }},
        {"two unreadable items, on two ranks",
         [&](deck::Deck& d)
         {
             set_line(d, "D.txt", Ne / 2, "7 1 0 y 1");
             set_line(d, "D.txt", Ne - 1, "7 1 0 z 1");
         }},
        {"a file that ends inside a record",
         [&](deck::Deck& d)
         {
             std::string& s = d["elements.txt"];
             s = s.substr(0, s.rfind(' ', s.size() - 4));
         }},
        {"a file with too few records",
         [&](deck::Deck& d)
         {
             std::vector<std::string> l = th::split_lines(d["source.txt"]);
             d["source.txt"] = l[0] + "\n" + l[1] + "\n";
         }},
        {"checks of elements on several ranks",
         [&](deck::Deck& d)
         {
             set_line(d, "elements.txt", 3, "3 1 2 99999 4 1");
             set_line(d, "elements.txt", Ne - 2, "1 1 2 3 4 7");
             set_line(d, "D.txt", Ne / 2, "1 -1 0 0 1");
         }},
        {"an inverted element on a later rank",
         [&](deck::Deck& d)
         {
             const int e = Ne - c.g.nx - 3, i = (e - 1) % c.g.nx, j = (e - 1) / c.g.nx;
             set_line(d, "elements.txt", e,
                      std::to_string(e) + " " + std::to_string(c.g.node(i, j)) + " " +
                          std::to_string(c.g.node(i, j + 1)) + " " + std::to_string(c.g.node(i + 1, j + 1)) + " " +
                          std::to_string(c.g.node(i + 1, j)) + " 1");
         }},
        {"more elements at a node than Nd", [&](deck::Deck& d) { set_line(d, "finp.txt", 2, "3 2"); }},
        {"the product limit ends the solve", [&](deck::Deck& d) { set_line(d, "finp.txt", 4, "0 0 2"); }},
        {"observation points outside the mesh and named twice",
         [&](deck::Deck& d) { d["observations.txt"] = "3\n0.5 0.5 a\n99 0.5 b\n0.7 0.2 a\n"; }},
        {"groups beyond their files", [&](deck::Deck& d) { d["groups.txt"] = "2\nx BCs.txt 1 999\ny rivers.txt 1 1\n"; }},
        {"wells beyond the mesh, outside their element, of a rate that is not a number",
         [&](deck::Deck& d) { d["wells.txt"] = "3\n5 0 0 -1\n" + std::to_string(Ne + 1) + " 0 1.5 -1\n9 0 0 nan\n"; }},
        {"a well short", [](deck::Deck& d) { d["wells.txt"] = "2\n5 0 0 -1\n"; }},
        {"an impermeable zone under ILU(0) in the middle rank's rows and its neighbour's overlap",
         [&](deck::Deck& d)
         {
             set_line(d, "finp.txt", 4, "2 0 20000");
             d["solver.txt"] = "preconditioner = ilu0\noverlap = 2\n";
             for (int j = 9; j <= 11; ++j)
                 for (int i = 10; i <= 12; ++i)
                 {
                     const int e = j * c.g.nx + i + 1;
                     set_line(d, "D.txt", e, std::to_string(e) + " 0 0 0 0");
                 }
         }},
        {"drains that do not settle",
         [&](deck::Deck& d)
         {
             deck::Text x;
             (x << c.g.nx << 1).nl();
             deck::side_edges(c.g, deck::Side::top,
                              [&](int e, int edge, double, double, double, double)
                              { (x << edge << e << 0.8 << 0.8 << 5.0 << 5.0).nl(); });
             d["drains.txt"] = x.s;
         }},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        deck::Deck d = deck::darcy_deck(c);
        k.change(d);
        Runs r("par-fault", d, 3);
        EXPECT_EQ(r.status_many, r.status_one);
        EXPECT_EQ(program_err(r.many), r.one.read("stderr"));
        EXPECT_TRUE(r.status_one != 0 || !r.one.read("stderr").empty() ||
                    r.one.read("fout.txt").find("ABORT") != std::string::npos); // the fault is one
        EXPECT_EQ(untimed(r.many.read("fout.txt")), untimed(r.one.read("fout.txt")));
        // the solver's report keeps its layout (the positions in wk are
        // those of a rank's share)
        std::vector<double> a, b;
        const auto got = th::split_lines(r.many.read("fdbg.txt")), want = th::split_lines(r.one.read("fdbg.txt"));
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ(th::skeleton(got[i], a), th::skeleton(want[i], b));
        EXPECT_EQ(r.many.read("post.msh").find("$NodeData"), std::string::npos);
    }
}

// A transport deck with every boundary kind: a prescribed inlet on the left
// (D), a prescribed flux on the top (N), an outflow on the right (R), a
// closed bottom; an oblique flow, a full dispersion tensor and a source.
deck::Transport2dCase every_transport_boundary()
{
    deck::Transport2dCase c;
    c.g = {22, 18, 2.0, 1.5};
    c.Vx = 0.8, c.Vy = 0.25;
    c.Dxx = 0.02, c.Dyx = 0.004, c.Dxy = 0.004, c.Dyy = 0.01;
    c.dt = 0.05, c.tmax = 0.6, c.dto = 0.2;
    c.src[0] = 0.05, c.src[1] = 0.02, c.src[2] = 0;
    c.fpar1 = 1e-13;
    c.ipar6 = 20000;
    c.Ctol = 1e-10;
    c.left.type = 'D';
    c.left.value = [](int s, double, double y) { return s == 1 ? (y < 0.9 ? 1.0 : 0.2) : 0.0; };
    c.top.type = 'N';
    c.top.value = [](int s, double x, double) { return s == 1 ? -0.1 * x : 0.0; };
    c.right.type = 'R';
    return c;
}

// What a site adds to every_transport_boundary's deck of two species:
// sorption and decay of species 1 alone (two groups of species, each with
// its own system), an injecting and an extracting well (each in an element
// whose corners are owned by two ranks when 2 or 4 ranks take blocks, the
// injector in a named group), and a dispersion tensor with a negative
// off-diagonal, which the semi-definite check admits.
deck::Transport2dCase site_case()
{
    deck::Transport2dCase c = every_transport_boundary();
    c.Ns = 2;
    c.Dyx = c.Dxy = -0.004;
    return c;
}

deck::Deck site_files(const deck::Transport2dCase& c)
{
    const int ny = c.g.ny;
    return {{"decay.txt", "1 1 2.0 0.5\n1 2 1.0 0.0\n"},
            {"wells.txt", "2\n" + std::to_string(c.g.element(5, ny / 2)) + " 0.3 -0.4 0.02 0 1.0 0.5\n" +
                              std::to_string(c.g.element(15, ny / 4)) + " -0.6 0.2 -0.03 0 0 0\n"},
            {"groups.txt", "2\ninjector wells.txt 1 1\noutlet BCs.txt 1 " + std::to_string(ny) + "\n"}};
}

TEST(Parallel, Transport2dOnRanksWritesTheFilesOfOneProcess)
{
    struct Case
    {
        const char* name;
        deck::Transport2dCase c;
        const char* solver;  // solver.txt
        bool groups = false; // named groups of the entries and observation points
        deck::Deck files{};  // further deck files
    };
    deck::Transport2dCase plain = every_transport_boundary();
    deck::Transport2dCase hetero = plain;
    hetero.Dfactor = deck::lognormal_field(hetero.g.nx, hetero.g.ny, 1.0, 0.2, 7);
    deck::Transport2dCase full = plain; // three reacting species, two memory terms
    full.Ns = 3;
    full.Kappa = 1;
    full.terms = {{0.5, 2.0}, {0.2, 20.0}};
    full.init = [](double x, double, double* v)
    {
        v[0] = 0;
        v[1] = x < 1 ? 1.0 : 0.5;
        v[2] = 0;
    };
    deck::Transport2dCase amg = plain;
    amg.ipar2 = 2;
    deck::Transport2dCase implicit = hetero;
    implicit.ipar2 = 2;
    deck::Transport2dCase ilu_both = hetero;
    ilu_both.ipar2 = 3;
    deck::Transport2dCase ilu_right = full;
    ilu_right.ipar2 = 2;
    deck::Transport2dCase site = site_case();
    site.ipar2 = 2;
    const std::vector<Case> cases = {
        {"plain", plain, nullptr},
        {"log-normal dispersion, ilu0 both sides, PT-Scotch", ilu_both, "partition = ptscotch\n"},
        {"three reacting species with memory terms, ilu0 right", ilu_right, nullptr},
        {"implicit R edges, ilu0 right, blocks", implicit, "r_boundary = implicit\npartition = blocks\n"},
        {"amg right", amg, "preconditioner = amg\n"},
        {"groups of entries, observation points, ilu0 right", ilu_right, nullptr, true},
        {"groups of entries, observation points, implicit R edges, PT-Scotch", implicit,
         "r_boundary = implicit\npartition = ptscotch\n", true},
        {"decay, sorption, wells, semi-definite tensors, ilu0 right", site, "tensor_check = semidefinite\n", false,
         site_files(site)},
        {"decay, sorption, wells, semi-definite tensors, amg right, PT-Scotch", site,
         "preconditioner = amg\ntensor_check = semidefinite\npartition = ptscotch\n", false, site_files(site)},
    };
    for (const Case& k : cases)
        for (int P : {2, 4})
        {
            SCOPED_TRACE(std::string(k.name) + ", " + std::to_string(P) + " ranks");
            deck::Deck d = deck::transport2d_deck(k.c);
            if (k.solver)
                d["solver.txt"] = k.solver;
            for (const auto& [file, text] : k.files)
                d[file] = text;
            if (k.groups)
            {
                // the entries: the right side (R) 1..ny, the top (N) and the left (D);
                // a group of two ranges, and entries of no group on two sides
                const int nx = k.c.g.nx, ny = k.c.g.ny;
                auto range = [](const char* g, int a, int b)
                { return std::string(g) + " BCs.txt " + std::to_string(a) + " " + std::to_string(b) + "\n"; };
                d["groups.txt"] = "4\n" + range("outlet", 1, ny) + range("\"north side\"", ny + 1, ny + nx / 2) +
                                  range("inlet", ny + nx + 1, ny + nx + ny / 2) +
                                  range("inlet", ny + nx + ny / 2 + 3, ny + nx + ny);
                d["observations.txt"] = observation_points(k.c.g.Lx, k.c.g.Ly, nx, ny);
            }
            Runs r("par-t2d", d, P, TRANSPORT2D_EXE);
            ASSERT_EQ(r.status_one, 0) << r.one.read("fout.txt");
            ASSERT_EQ(r.one.read("fout.txt").find("ABORT"), std::string::npos) << r.one.read("fout.txt");
            expect_same_run(r, 1e-7);
        }
}

// Each rank's ILU(0) takes in the overlap's layers of its neighbours' rows:
// with an overlap as wide as the mesh every rank factors the whole matrix in
// the order of one process, and every solve takes the products of one
// process; without one (block Jacobi) the couplings between the ranks are
// lost and the solves take more, and the default overlap keeps some of them.
TEST(Parallel, OverlapOfTheWholeMeshSolvesAsOneProcess)
{
    deck::Transport2dCase c = every_transport_boundary();
    c.ipar2 = 2;
    const deck::Deck d = deck::transport2d_deck(c);
    auto products = [](const th::RunDir& dir)
    {
        std::vector<int> p;
        const auto rows = th::split_lines(dir.read("solves.csv"));
        for (std::size_t i = 1; i < rows.size(); ++i)
        {
            std::string field;
            std::istringstream row(rows[i]);
            for (int k = 0; k < 6; ++k)
                std::getline(row, field, ',');
            p.push_back(std::stoi(field));
        }
        return p;
    };
    deck::Deck whole = d;
    whole["solver.txt"] = "partition = blocks\noverlap = 1000\n";
    Runs r("par-overlap", whole, 4, TRANSPORT2D_EXE);
    ASSERT_EQ(r.status_one, 0) << r.one.read("fout.txt");
    expect_same_run(r, 1e-7);
    const std::vector<int> one = products(r.one);
    EXPECT_EQ(products(r.many), one);

    // the products of all solves on 4 ranks with the solver.txt given
    auto total = [&](const char* name, const char* solver)
    {
        th::RunDir dir(name);
        for (const auto& [file, text] : d)
            dir.write(file, text);
        dir.write("solver.txt", solver);
        EXPECT_EQ(dir.run(MPIEXEC, {"--allow-run-as-root", "--oversubscribe", "-n", "4", TRANSPORT2D_EXE}), 0);
        const std::vector<int> p = products(dir);
        return std::accumulate(p.begin(), p.end(), 0);
    };
    const int jacobi = total("par-overlap-none", "partition = blocks\noverlap = 0\n");
    EXPECT_GT(jacobi, std::accumulate(one.begin(), one.end(), 0));
    EXPECT_LT(total("par-overlap-default", "partition = blocks\n"), jacobi);
}

// transport2d's faults on ranks end every rank as one process ends: an
// unreadable item in one rank's block, a node of no element, the faults of
// decay.txt and wells.txt, tensors that the semi-definite check refuses on
// several ranks, the solver's product limit, a step whose iteration does not
// settle (with the hint of an R boundary on stderr).
TEST(Parallel, Transport2dFaultOnOneRankEndsEveryRankAsOneProcessEnds)
{
    struct Case
    {
        const char* name;
        std::function<void(deck::Transport2dCase&)> run; // the run parameters
        std::function<void(deck::Deck&)> change;         // the files
    };
    const deck::Transport2dCase base = every_transport_boundary();
    const int Ne = base.g.elements(), Nn = base.g.nodes();
    auto same = [](deck::Transport2dCase&) {};
    auto none = [](deck::Deck&) {};
    const std::vector<Case> cases = {
        {"a letter in a late block of V.txt", same, [&](deck::Deck& d) { set_line(d, "V.txt", Ne - 5, "1 0.5 x"); }},
        {"a node of no element", same,
         [&](deck::Deck& d)
         {
             std::istringstream rec(th::split_lines(d["finp.txt"])[0]);
             int ne, nn, nb, nm, np;
             rec >> ne >> nn >> nb >> nm >> np;
             set_line(d, "finp.txt", 1,
                      std::to_string(ne) + " " + std::to_string(nn + 1) + " " + std::to_string(nb) + " " +
                          std::to_string(nm) + " " + std::to_string(np));
             d["nodes.txt"] += std::to_string(Nn + 1) + " 9 9 0\n";
         }},
        {"decay and wells out of range", same,
         [&](deck::Deck& d)
         {
             d["decay.txt"] = "1 1 0.5 -1\n";
             d["wells.txt"] = "2\n" + std::to_string(Ne + 1) + " 0 0 1 0 1\n3 0 0 1 2 -1\n";
         }},
        {"a letter in decay.txt", same, [](deck::Deck& d) { d["decay.txt"] = "1 1 x 0\n"; }},
        {"a well short", same, [](deck::Deck& d) { d["wells.txt"] = "2\n3 0 0 1 0 1\n"; }},
        {"tensors that are not semi-definite, on several ranks", same,
         [&](deck::Deck& d)
         {
             d["solver.txt"] = "tensor_check = semidefinite\n";
             set_line(d, "D.txt", 4, "4 0.02 -0.1 -0.1 0.01");
             set_line(d, "D.txt", Ne / 2 + 3, std::to_string(Ne / 2 + 3) + " 0.02 0 0 -0.01");
             set_line(d, "D.txt", Ne - 1, std::to_string(Ne - 1) + " 0.02 0.03 -0.01 0.01");
         }},
        {"the product limit ends the solve", [](deck::Transport2dCase& c) { c.ipar6 = 2; }, none},
        {"a step that does not settle",
         [](deck::Transport2dCase& c)
         {
             c.maxit = 1;
             c.Ctol = 1e-30;
         },
         none},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        deck::Transport2dCase c = base;
        k.run(c);
        deck::Deck d = deck::transport2d_deck(c);
        k.change(d);
        Runs r("par-t2d-fault", d, 3, TRANSPORT2D_EXE);
        EXPECT_EQ(r.status_many, r.status_one);
        EXPECT_EQ(program_err(r.many), r.one.read("stderr"));
        EXPECT_TRUE(r.status_one != 0 || !r.one.read("stderr").empty() ||
                    r.one.read("fout.txt").find("ABORT") != std::string::npos); // the fault is one
        // the largest change of a step that does not settle: within the tolerance
        th::expect_same_text(untimed(r.many.read("fout.txt")), untimed(r.one.read("fout.txt")), 1e-6);
    }
}

TEST(Parallel, Transport1dRefusesToRunOnRanks)
{
    th::RunDir dir("par-t1d");
    EXPECT_EQ(dir.run(MPIEXEC, {"--allow-run-as-root", "--oversubscribe", "-n", "2", TRANSPORT1D_EXE}), 2);
    EXPECT_EQ(program_err(dir), "transport1d: runs on one process only, not on the 2 ranks of an MPI launcher\n");
    EXPECT_FALSE(dir.exists("fout.txt"));
}

} // namespace
