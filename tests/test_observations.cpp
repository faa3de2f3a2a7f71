// Observation points (observations.txt, observations.csv) and the solve
// summary (solves.csv) of the three programs, on the real programs.
#include "tools/deck_transport1d.h"
#include "tools/deck_transport2d.h"
#include "tools/deckgen.h"

#include "support/run.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace
{

// The fields of a CSV line.
std::vector<std::string> fields(const std::string& line)
{
    std::vector<std::string> out;
    std::stringstream s(line);
    std::string f;
    while (std::getline(s, f, ','))
        out.push_back(f);
    if (!line.empty() && line.back() == ',')
        out.emplace_back();
    return out;
}

// The rows of a CSV file after its header, which must be `header`.
std::vector<std::vector<std::string>> csv(const std::string& text, const std::string& header)
{
    auto lines = th::split_lines(text);
    std::vector<std::vector<std::string>> out;
    if (lines.empty() || lines[0] != header)
    {
        ADD_FAILURE() << "header " << (lines.empty() ? "missing" : lines[0]) << ", expected " << header;
        return out;
    }
    for (std::size_t i = 1; i < lines.size(); ++i)
        out.push_back(fields(lines[i]));
    return out;
}

// The grid of 6 x 4 elements on [0,3] x [0,2] with its interior nodes moved,
// so that no element is a parallelogram: node (i, j) at pos(i, j).
struct Distorted
{
    deck::Grid g{6, 4, 3.0, 2.0};
    std::pair<double, double> pos(int i, int j) const
    {
        const bool inner = i > 0 && i < g.nx && j > 0 && j < g.ny;
        return {g.x(i) + (inner ? 0.12 * std::sin(3.0 * i + 5.0 * j) : 0.0),
                g.y(j) + (inner ? 0.1 * std::cos(2.0 * i * j) : 0.0)};
    }
    // The deck with the head h0 + hx x + hy y prescribed on the sides.
    deck::Deck deck(double h0, double hx, double hy) const
    {
        deck::DarcyCase c;
        c.g = g;
        c.Dxx = 2, c.Dyy = 0.5, c.Dxy = c.Dyx = 0.3;
        c.linear = true;
        c.h0 = h0, c.hx = hx, c.hy = hy;
        c.tol = 1e-13;
        deck::Deck d = deck::darcy_deck(c);
        deck::Text nodes;
        for (int j = 0; j <= g.ny; ++j)
            for (int i = 0; i <= g.nx; ++i)
                (nodes << g.node(i, j) << pos(i, j).first << pos(i, j).second << 0.0).nl();
        d["nodes.txt"] = nodes.s;
        return d;
    }
};

} // namespace

// On a linear head field the observation points return its exact value
// anywhere: inside distorted elements, on an element edge, at a node, on the
// boundary and at a corner of the domain, in the order of the file.
TEST(Observations, LinearHeadIsExactAnywhere)
{
    const double h0 = 2, hx = -0.5, hy = 0.25;
    const Distorted m;
    deck::Deck d = m.deck(h0, hx, hy);
    const auto [ax, ay] = m.pos(2, 1);
    const auto [bx, by] = m.pos(3, 1);
    const auto [nx, ny] = m.pos(3, 2);
    const struct
    {
        const char* name;
        double x, y;
    } pts[] = {{"inside", 1.23, 0.71}, {"inside.2", 2.61, 1.37}, {"edge", (ax + bx) / 2, (ay + by) / 2},
               {"node", nx, ny},       {"boundary", 3.0, 0.77},  {"corner", 0.0, 2.0},
               {"P_7", 0.01, 0.02}};
    deck::Text obs;
    (obs << static_cast<int>(std::size(pts))).nl();
    for (const auto& p : pts)
        (obs << p.x << p.y << p.name).nl();
    d["observations.txt"] = obs.s;
    th::Run r("obs-linear", DARCY2D_EXE, d);
    ASSERT_EQ(r.status, 0) << r.err();
    ASSERT_TRUE(r.aborts().empty()) << r.fout();
    const auto rows = csv(r.dir.read("observations.csv"), "time,name,h");
    ASSERT_EQ(rows.size(), std::size(pts));
    for (std::size_t k = 0; k < rows.size(); ++k)
    {
        SCOPED_TRACE(pts[k].name);
        ASSERT_EQ(rows[k].size(), 3u);
        EXPECT_EQ(rows[k][0], "0.0");
        EXPECT_EQ(rows[k][1], pts[k].name);
        EXPECT_NEAR(std::stod(rows[k][2]), h0 + hx * pts[k].x + hy * pts[k].y, 1e-11);
    }
}

// In both transport programs: one row per output time and point with a
// column per species, at the times of the outputs; a point on a node gives
// that node's concentration, a point inside an element the shape functions'
// mix of its corners' (the middle of an element: the mean of its corners).
TEST(Observations, TransportRowsPerOutputAndSpecies)
{
    // transport2d: 4 x 2 elements on [0,2] x [0,1], a D inlet on the left
    deck::Transport2dCase c2;
    c2.g = {4, 2, 2.0, 1.0};
    c2.Ns = 2;
    c2.Vx = 1, c2.Dxx = c2.Dyy = 0.05;
    c2.dt = 0.05, c2.tmax = 0.3, c2.dto = 0.1;
    c2.left.type = 'D';
    c2.left.value = [](int s, double, double) { return s == 1 ? 1.0 : 0.5; };
    c2.right.type = 'N';
    deck::Deck d2 = deck::transport2d_deck(c2);
    d2["observations.txt"] = " 2\n 1.0 0.5 node\n 0.75 0.25 middle\n";
    // transport1d: 10 elements on [0,1]
    deck::Column c1;
    c1.Ns = 2;
    c1.first = {'D', {1, 0.5, 0}};
    c1.tmax = 0.3, c1.dt = 0.05, c1.dto = 0.1;
    deck::Deck d1 = deck::column_deck(c1);
    d1["observations.txt"] = " 2\n 0.3 node\n 0.25 middle\n";
    const struct
    {
        const char* prog;
        const char* exe;
        deck::Deck deck;
        std::vector<int> node, corners; // the node of the first point, the corners of the element of the second
    } cases[] = {{"transport2d", TRANSPORT2D_EXE, d2, {8}, {2, 3, 8, 7}},
                 {"transport1d", TRANSPORT1D_EXE, d1, {4}, {3, 4}}};
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.prog);
        th::Run r(std::string("obs-") + k.prog, k.exe, k.deck);
        ASSERT_EQ(r.status, 0) << r.err();
        ASSERT_TRUE(r.aborts().empty()) << r.fout();
        // the concentrations of every output, node by node
        std::vector<std::pair<double, std::vector<std::vector<double>>>> out; // time, C(n)[s]
        if (std::string(k.prog) == "transport2d")
        {
            const auto m = r.msh();
            const auto C1 = m.named("C1"), C2 = m.named("C2");
            for (std::size_t i = 0; i < C1.size(); ++i)
            {
                std::vector<std::vector<double>> C;
                for (std::size_t n = 0; n < C1[i]->rows.size(); ++n)
                    C.push_back({C1[i]->rows[n][0], C2[i]->rows[n][0]});
                out.emplace_back(C1[i]->time, C);
            }
        }
        else
            for (const auto& b : th::parse_table(r.dir.read("fc.txt"), c1.nodes()))
                out.emplace_back(b.time, b.rows);
        ASSERT_EQ(out.size(), 4u); // t = 0, 0.1, 0.2, 0.3
        const auto rows = csv(r.dir.read("observations.csv"), "time,name,C1,C2");
        ASSERT_EQ(rows.size(), 2 * out.size());
        for (std::size_t i = 0; i < out.size(); ++i)
        {
            const auto& [t, C] = out[i];
            const auto& a = rows[2 * i];
            const auto& b = rows[2 * i + 1];
            ASSERT_EQ(a.size(), 4u);
            ASSERT_EQ(b.size(), 4u);
            EXPECT_DOUBLE_EQ(std::stod(a[0]), t);
            EXPECT_DOUBLE_EQ(std::stod(b[0]), t);
            EXPECT_EQ(a[1], "node");
            EXPECT_EQ(b[1], "middle");
            for (int s = 0; s < 2; ++s)
            {
                double mean = 0;
                for (int n : k.corners)
                    mean += C[static_cast<std::size_t>(n - 1)][static_cast<std::size_t>(s)] /
                            static_cast<double>(k.corners.size());
                EXPECT_NEAR(std::stod(a[2 + s]),
                            C[static_cast<std::size_t>(k.node[0] - 1)][static_cast<std::size_t>(s)], 1e-14);
                EXPECT_NEAR(std::stod(b[2 + s]), mean, 1e-14);
            }
        }
        EXPECT_GT(std::stod(rows.back()[2]), 0.1); // the front has passed the node
    }
}

// A negative count, a point that no element holds and a name given twice
// are abort lines, each with its value, before the run stops; an unreadable record is an
// input failure naming the file, the line and what was expected. A deck
// without the file writes no observations.csv.
TEST(Observations, FaultsOfTheFile)
{
    deck::DarcyCase c;
    c.g = {4, 2, 2.0, 1.0};
    deck::Column col;
    const struct
    {
        const char* what;
        const char* exe;
        deck::Deck deck;
        const char* file;
        std::vector<std::string> aborts;
        std::string err;
    } cases[] = {
        {"darcy2d, outside and twice",
         DARCY2D_EXE,
         deck::darcy_deck(c),
         " 3\n 2.5 0.5 a\n 1 1 b\n 1 0.5 a\n",
         {"*** ABORT: observation point outside the mesh, name, x, y = a 2.5 0.5",
          "*** ABORT: observation point named twice, name = a", "*** ABORT: ierror = 2"},
         ""},
        {"transport1d, outside",
         TRANSPORT1D_EXE,
         deck::column_deck(col),
         " 1\n -0.1 inlet\n",
         {"*** ABORT: observation point outside the mesh, name, x = inlet -0.1", "*** ABORT: ierror = 1"},
         ""},
        {"transport1d, a negative count",
         TRANSPORT1D_EXE,
         deck::column_deck(col),
         " -2\n",
         {"*** ABORT: number of observation points < 0, No = -2", "*** ABORT: ierror = 1"},
         ""},
        {"darcy2d, a name that is not one",
         DARCY2D_EXE,
         deck::darcy_deck(c),
         " 1\n 1 0.5 well#3\n",
         {},
         "darcy2d: observations.txt, line 2 (record 2): expected a name (letters, digits, _ - .), found "
         "\"well#3\"\n"},
        {"transport1d, a record short",
         TRANSPORT1D_EXE,
         deck::column_deck(col),
         " 2\n 0.5 a\n",
         {},
         "transport1d: observations.txt, line 2 (record 3): expected a real number, found end of file\n"},
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.what);
        deck::Deck d = k.deck;
        d["observations.txt"] = k.file;
        th::Run r("obs-faults", k.exe, d);
        EXPECT_EQ(r.aborts(), k.aborts);
        EXPECT_EQ(r.err(), k.err);
        EXPECT_EQ(r.status, k.err.empty() ? 0 : 1);
        EXPECT_FALSE(r.dir.exists("observations.csv"));
    }
    th::Run plain("obs-none", DARCY2D_EXE, deck::darcy_deck(c));
    EXPECT_EQ(plain.status, 0);
    EXPECT_FALSE(plain.dir.exists("observations.csv"));
}

// ---------------------------------------------------------------- the solve summary

namespace
{

const char* summary_header = "step,time,iteration,species,status,products,residual,seconds";

} // namespace

// One row per solve, in the order of the run: darcy2d's one solve at step
// 0; in the transport programs, for every step 1..Nt, the iterations of its
// boundary/source iteration (two here: without R entries and reaction the
// second solve confirms the first) and in each the species 1..Ns. Each row
// converged (status 0) to a residual within the tolerance, with its
// products and processor seconds.
TEST(SolveSummary, OneRowPerSolve)
{
    deck::DarcyCase dc;
    dc.g = {8, 4, 2.0, 1.0};
    dc.src = 0.3;
    dc.tol = 1e-10;
    deck::Transport2dCase c2;
    c2.g = {8, 4, 2.0, 1.0};
    c2.Ns = 3;
    c2.dt = 0.05, c2.tmax = 0.3, c2.dto = 0.1;
    c2.fpar1 = 1e-10, c2.Ctol = 1e-8;
    c2.left.type = 'D';
    c2.left.value = [](int s, double, double) { return 1.0 / s; };
    c2.right.type = 'N';
    deck::Column c1;
    c1.Ns = 2;
    c1.first = {'D', {1, 0.5, 0}};
    c1.tmax = 0.4, c1.dt = 0.1, c1.dto = 0.2;
    c1.fpar1 = 1e-10, c1.Ctol = 1e-8;
    const struct
    {
        const char* prog;
        const char* exe;
        deck::Deck deck;
        int Nt, Ns;
        double dt;
    } cases[] = {
        {"darcy2d", DARCY2D_EXE, deck::darcy_deck(dc), 0, 1, 0},
        {"transport2d", TRANSPORT2D_EXE, deck::transport2d_deck(c2), 6, 3, 0.05},
        {"transport1d", TRANSPORT1D_EXE, deck::column_deck(c1), 4, 2, 0.1},
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.prog);
        th::Run r(std::string("summary-") + k.prog, k.exe, k.deck);
        ASSERT_EQ(r.status, 0) << r.err();
        const auto rows = csv(r.dir.read("solves.csv"), summary_header);
        std::vector<std::vector<int>> want; // step, iteration, species
        if (k.Nt == 0)
            want.push_back({0, 1, 1});
        for (int n = 1; n <= k.Nt; ++n)
            for (int it = 1; it <= 2; ++it)
                for (int s = 1; s <= k.Ns; ++s)
                    want.push_back({n, it, s});
        ASSERT_EQ(rows.size(), want.size());
        for (std::size_t i = 0; i < rows.size(); ++i)
        {
            SCOPED_TRACE(i);
            const auto& f = rows[i];
            ASSERT_EQ(f.size(), 8u);
            EXPECT_EQ((std::vector<int>{std::stoi(f[0]), std::stoi(f[2]), std::stoi(f[3])}), want[i]);
            EXPECT_NEAR(std::stod(f[1]), want[i][0] * k.dt, 1e-12);
            EXPECT_EQ(f[4], "0");
            EXPECT_GT(std::stoi(f[5]), 0);
            EXPECT_LE(std::stod(f[6]), 1.0001e-10); // ||r|| <= fpar(1) ||b|| + fpar(2), at 4 digits
            EXPECT_GE(std::stod(f[7]), 0.0);
        }
    }
}

// A solve that fails is the last row, with its status and its products, and
// the run stops as before: here at the product limit ipar(6) = 6, with the
// residual short of the tolerance.
TEST(SolveSummary, FailedSolveIsTheLastRow)
{
    deck::DarcyCase c;
    c.g = {8, 4, 2.0, 1.0};
    c.src = 0.3;
    c.maxmv = 6;
    th::Run r("summary-fail", DARCY2D_EXE, deck::darcy_deck(c));
    EXPECT_EQ(r.err(), "problem in bCGstab\n");
    const auto rows = csv(r.dir.read("solves.csv"), summary_header);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][4], "-1");
    EXPECT_GE(std::stoi(rows[0][5]), 6);
    EXPECT_GT(std::stod(rows[0][6]), 1e-10);
}
