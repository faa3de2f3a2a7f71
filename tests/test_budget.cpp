// The mass budget budget.csv of transport2d and transport1d, on the real
// programs: closed domains keep their mass, open ones balance what enters and
// leaves, the reaction and the memory terms move what the budget says, the
// clipping of negative values shows in its own column; and the progress line,
// which only a terminal gets.
#include "femkit/progress.h"
#include "support/run.h"
#include "tools/deck_transport1d.h"
#include "tools/deck_transport2d.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using Row = std::map<std::string, double>;

// The rows of budget.csv; every row has a field for every column of the header.
std::vector<Row> read_budget(const th::RunDir& dir)
{
    const auto lines = th::split_lines(dir.read("budget.csv"));
    std::vector<Row> rows;
    if (lines.empty())
    {
        ADD_FAILURE() << "budget.csv is empty";
        return rows;
    }
    std::vector<std::string> names;
    std::istringstream h(lines[0]);
    for (std::string f; std::getline(h, f, ',');)
        names.push_back(f);
    for (std::size_t i = 1; i < lines.size(); ++i)
    {
        // fields between commas; an empty one (the percentage of a row with
        // no inflow or outflow) is a missing value
        Row r;
        std::size_t k = 0, b = 0;
        for (;; ++k)
        {
            const std::size_t e = std::min(lines[i].find(',', b), lines[i].size());
            const std::string f = lines[i].substr(b, e - b);
            if (k < names.size())
                r[names[k]] = f.empty() ? std::nan("") : std::strtod(f.c_str(), nullptr);
            if (e == lines[i].size())
                break;
            b = e + 1;
        }
        EXPECT_EQ(k + 1, names.size()) << "row " << i;
        rows.push_back(r);
    }
    return rows;
}

// The rows of species s, in time order.
std::vector<Row> species(const std::vector<Row>& rows, int s)
{
    std::vector<Row> out;
    for (const auto& r : rows)
        if (r.at("species") == s)
            out.push_back(r);
    return out;
}

// A run of one of the two programs on a deck; both are quiet on stderr.
struct BudgetRun : th::Run
{
    std::vector<Row> budget;
    BudgetRun(const char* exe, const deck::Deck& d) : th::Run("budget", exe, d)
    {
        EXPECT_EQ(status, 0) << err();
        EXPECT_TRUE(aborts().empty()) << fout();
        EXPECT_EQ(err(), "") << "nothing on stderr when it is not a terminal";
        budget = read_budget(dir);
    }
};

// A case of each program (one may be missing).
struct Decks
{
    const char* what;
    std::function<deck::Deck()> two, one;
};

// Runs every deck of the cases and calls check(run, case, program).
void for_each_run(const std::vector<Decks>& cases,
                  const std::function<void(const BudgetRun&, const Decks&, int)>& check)
{
    for (const auto& k : cases)
        for (int dim : {2, 1})
        {
            const auto& make = dim == 2 ? k.two : k.one;
            if (!make)
                continue;
            SCOPED_TRACE(std::string(k.what) + (dim == 2 ? ", transport2d" : ", transport1d"));
            const BudgetRun r(dim == 2 ? TRANSPORT2D_EXE : TRANSPORT1D_EXE, make());
            ASSERT_FALSE(r.budget.empty());
            check(r, k, dim);
        }
}

const char* const boundary_columns[] = {"cum_D_in",      "cum_D_out",     "cum_N_in",      "cum_N_out",
                                        "cum_R_in",      "cum_R_out",     "cum_advect_in", "cum_advect_out",
                                        "cum_source_in", "cum_source_out"};

// A rectangle of nx x ny elements with no flow, closed by N edges with g = 0.
deck::Transport2dCase closed_rectangle(int nx = 12, int ny = 6)
{
    deck::Transport2dCase c;
    c.g = {nx, ny, 2.0, 1.0};
    c.Vx = c.Vy = 0;
    c.Dxx = c.Dyy = 0.02;
    c.Dxy = c.Dyx = 0.005;
    for (auto* s : {&c.bottom, &c.right, &c.top, &c.left})
        s->type = 'N';
    return c;
}

deck::Column closed_column(int ne = 30)
{
    deck::Column c;
    c.ne = ne;
    c.L = 2;
    c.v = 0;
    c.D = 0.02;
    c.first = {'N', {0, 0, 0}};
    c.last = {'N', {0, 0, 0}};
    return c;
}

double bump(double x, double y) { return std::exp(-8 * ((x - 0.7) * (x - 0.7) + (y - 0.4) * (y - 0.4))); }

} // namespace

// A closed domain keeps its mass over 200 steps, with memory terms moving
// mass into and out of the mobile phase: nothing crosses the boundary (to
// round-off), the stored mass changes only by what the solver's tolerance
// (1e-13 here) leaves, which the discrepancy shows, and the memory terms
// hold what the exchange moved there.
TEST(Budget, ClosedDomainKeepsItsMass)
{
    const std::vector<std::pair<double, double>> terms = {{0.3, 1.0}, {0.2, 4.0}};
    const std::vector<Decks> cases = {
        {"no memory",
         []
         {
             auto c = closed_rectangle();
             c.tmax = 10, c.dt = 0.05, c.dto = 1;
             c.init = [](double x, double y, double* v) { v[0] = 0.1 + bump(x, y); };
             return deck::transport2d_deck(c);
         },
         []
         {
             auto c = closed_column();
             c.tmax = 10, c.dt = 0.05, c.dto = 1;
             c.c0 = [](double x, double* v) { v[0] = 0.1 + bump(x, 0.4); };
             return deck::column_deck(c);
         }},
        {"two memory terms",
         [&]
         {
             auto c = closed_rectangle();
             c.tmax = 10, c.dt = 0.05, c.dto = 1;
             c.w0 = 0.5, c.terms = terms;
             c.init = [](double x, double y, double* v) { v[0] = 0.1 + bump(x, y); };
             return deck::transport2d_deck(c);
         },
         [&]
         {
             auto c = closed_column();
             c.tmax = 10, c.dt = 0.05, c.dto = 1;
             c.materials = {{0.5, {{0.3, 1.0}, {0.2, 4.0}}}};
             c.c0 = [](double x, double* v) { v[0] = 0.1 + bump(x, 0.4); };
             return deck::column_deck(c);
         }},
    };
    for_each_run(cases,
                 [](const BudgetRun& r, const Decks& k, int)
                 {
                     const auto rows = species(r.budget, 1);
                     ASSERT_EQ(rows.size(), 11u);
                     const double m0 = rows[0].at("stored");
                     for (const auto& row : rows)
                     {
                         SCOPED_TRACE("t = " + std::to_string(row.at("time")));
                         EXPECT_NEAR(row.at("stored"), m0, 1e-10 * m0);
                         EXPECT_NEAR(row.at("cum_discrepancy"), row.at("stored") - m0, 1e-13 * m0);
                         for (const char* b : boundary_columns)
                             EXPECT_LT(std::fabs(row.at(b)), 1e-13 * m0) << b;
                         EXPECT_EQ(row.at("cum_clipped"), 0.0);
                         EXPECT_NEAR(row.at("mobile") + row.at("memory"), row.at("stored"), 1e-14 * m0);
                         // what the memory terms hold is what the exchange moved there
                         EXPECT_NEAR(row.at("memory") - rows[0].at("memory"),
                                     row.at("cum_to_memory") - row.at("cum_from_memory"), 1e-14 * m0);
                     }
                     if (std::string(k.what) == "no memory")
                         EXPECT_EQ(rows.back().at("memory"), 0.0);
                     else // half the mass starts in the memory terms and goes back to the mobile phase
                         EXPECT_GT(rows.back().at("cum_from_memory"), 0.2 * m0);
                 });
}

// A uniform source q fills a closed domain of area A at rest: the theta
// scheme puts theta of it into the first step (the right-hand side before
// the first step is zero) and all of it into every later one, so the stored
// mass after n steps is q A (n - (1 - theta)) dt, whatever theta; the budget
// books exactly that as source inflow and closes. Losing the (1 - theta)
// share of the source in the step shows in both.
TEST(Budget, UniformSourceFillsAClosedDomainAtItsRate)
{
    const double q = 0.25, dt = 0.1;
    for (const double theta : {0.5, 0.7})
    {
        SCOPED_TRACE("theta = " + std::to_string(theta));
        const std::vector<Decks> cases = {
            {"closed", [&]
             {
                 auto c = closed_rectangle(); // area 2
                 c.tmax = 2, c.dt = dt, c.dto = 0.5, c.theta = theta;
                 c.src[0] = q;
                 return deck::transport2d_deck(c);
             },
             [&]
             {
                 auto c = closed_column(); // length 2
                 c.tmax = 2, c.dt = dt, c.dto = 0.5, c.theta = theta;
                 c.src[0] = q;
                 return deck::column_deck(c);
             }},
        };
        for_each_run(cases,
                     [&](const BudgetRun& r, const Decks&, int)
                     {
                         const auto rows = species(r.budget, 1);
                         ASSERT_EQ(rows.size(), 5u);
                         EXPECT_EQ(rows[0].at("stored"), 0.0);
                         for (std::size_t k = 1; k < rows.size(); ++k)
                         {
                             const double t = rows[k].at("time"), want = q * 2 * (t - (1 - theta) * dt);
                             SCOPED_TRACE("t = " + std::to_string(t));
                             EXPECT_NEAR(rows[k].at("stored"), want, 1e-10 * want);
                             EXPECT_NEAR(rows[k].at("cum_source_in"), want, 1e-10 * want);
                             EXPECT_LT(std::fabs(rows[k].at("cum_discrepancy_pct")), 1e-8);
                         }
                     });
    }
}

// A prescribed-value inlet (C = 1) and an N outlet with g = 0 in a uniform
// flow: the outlet lets u c leave by advection, which the budget's N_out
// gives as the sum over the steps of dt u (theta c_new + (1-theta) c_old)
// over the outlet, read from the results of every step; D_in brings what is
// stored and what left. The balance closes to the solver's tolerance: a
// relative 1e-8 leaves a discrepancy a thousand times larger than 1e-13.
TEST(Budget, InletAndOutletBalanceToTheSolverTolerance)
{
    auto strip = [](double tol, bool memory)
    {
        // the second iteration of a step changes C by the solver's tolerance
        const double Ctol = 100 * tol;
        deck::Transport2dCase c;
        c.g = {40, 2, 2.0, 0.1};
        c.Vx = 1, c.Vy = 0;
        c.Dxx = c.Dyy = 0.01;
        c.tmax = 2.5, c.dt = 0.02, c.dto = 0.02;
        c.fpar1 = tol, c.Ctol = Ctol;
        c.left.type = 'D';
        c.left.value = [](int, double, double) { return 1.0; };
        c.right.type = 'N';
        if (memory)
            c.w0 = 0.7, c.terms = {{0.5, 2.0}};
        return c;
    };
    auto column = [](double tol, bool memory)
    {
        const double Ctol = 100 * tol;
        deck::Column c;
        c.ne = 40, c.L = 2;
        c.v = 1, c.D = 0.01;
        c.tmax = 2.5, c.dt = 0.02, c.dto = 0.02;
        c.fpar1 = tol, c.Ctol = Ctol;
        c.first = {'D', {1, 0, 0}};
        c.last = {'N', {0, 0, 0}};
        if (memory)
            c.materials = {{0.7, {{0.5, 2.0}}}};
        return c;
    };
    std::map<std::string, double> worst; // largest |discrepancy| / inflow per case and program
    const std::vector<Decks> cases = {
        {"tolerance 1e-13", [&] { return deck::transport2d_deck(strip(1e-13, false)); },
         [&] { return deck::column_deck(column(1e-13, false)); }},
        {"tolerance 1e-8", [&] { return deck::transport2d_deck(strip(1e-8, false)); },
         [&] { return deck::column_deck(column(1e-8, false)); }},
        {"memory terms", [&] { return deck::transport2d_deck(strip(1e-13, true)); },
         [&] { return deck::column_deck(column(1e-13, true)); }},
    };
    for_each_run(cases,
                 [&](const BudgetRun& r, const Decks& k, int dim)
                 {
                     const auto rows = species(r.budget, 1);
                     ASSERT_EQ(rows.size(), 126u);
                     double w = 0;
                     for (const auto& row : rows)
                         w = std::max(w, std::fabs(row.at("cum_discrepancy")) / std::max(row.at("cum_inflow"), 1e-300));
                     worst[std::string(k.what) + std::to_string(dim)] = w;
                     const Row& end = rows.back();
                     // the front has passed the outlet (the memory terms hold it back)
                     const bool memory = std::string(k.what) == "memory terms";
                     EXPECT_GT(end.at("cum_N_out"), (memory ? 0.01 : 0.2) * end.at("cum_D_in"));
                     EXPECT_GT(end.at("cum_clipped"), 0.0); // the undershoots ahead of the front
                     EXPECT_NEAR(end.at("cum_D_in") - end.at("cum_D_out") + end.at("cum_clipped"),
                                 end.at("cum_change") + end.at("cum_N_out"), 1e-6 * end.at("cum_D_in"));
                     if (memory)
                         return; // the outlet carries the mobile concentration, which the results do not show
                     // the advective outflow from the concentrations at the outlet (x = 2), at
                     // each output its integral over the outlet and its smallest node value
                     std::vector<std::pair<double, double>> outlet;
                     if (dim == 2)
                     {
                         const auto m = r.msh();
                         for (const auto* b : m.named("C1"))
                         {
                             double ends = 0, middle = 0, low = 1; // the outlet's corners and its middle node
                             for (std::size_t n = 0; n < m.nodes.size(); ++n)
                                 if (m.nodes[n][0] == 2.0)
                                 {
                                     (m.nodes[n][1] == 0 || m.nodes[n][1] > 0.099 ? ends : middle) += b->rows[n][0];
                                     low = std::min(low, b->rows[n][0]);
                                 }
                             outlet.emplace_back(0.05 * (ends / 2 + middle), low); // trapezoid over its two edges
                         }
                     }
                     else
                     {
                         for (const auto& b : th::parse_table(r.dir.read("fc.txt"), 41))
                             outlet.emplace_back(b.rows.back()[0], b.rows.back()[0]); // the last node
                     }
                     ASSERT_EQ(outlet.size(), rows.size());
                     // the steps whose outlet values were not clipped (a clipped value is 0 in
                     // the results, its outflow that of the negative value)
                     int checked = 0;
                     for (std::size_t n = 1; n < outlet.size(); ++n)
                         if (outlet[n].second > 0 && outlet[n - 1].second > 0)
                         {
                             const double out = 0.02 * 1.0 * (0.5 * outlet[n].first + 0.5 * outlet[n - 1].first);
                             EXPECT_NEAR(rows[n].at("N_out") - rows[n].at("N_in"), out, 1e-12 * out) << "step " << n;
                             ++checked;
                         }
                     EXPECT_GT(checked, 60);
                 });
    for (int dim : {2, 1})
    {
        SCOPED_TRACE(dim);
        const auto d = std::to_string(dim);
        EXPECT_LT(worst.at("tolerance 1e-13" + d), 1e-11);
        EXPECT_LT(worst.at("memory terms" + d), 1e-11);
        EXPECT_LT(worst.at("tolerance 1e-8" + d), 1e-6);
        EXPECT_GT(worst.at("tolerance 1e-8" + d), 1e3 * worst.at("tolerance 1e-13" + d));
    }
}

// An R inlet with g = u C_in (u = -1 the outward velocity, C_in = 0.5)
// brings in |u| C_in per unit length (2D: over the inlet of height 0.1) and
// unit time: its outflow term and the advection through its nodes cancel to
// the iteration's tolerance. The first step takes theta of it, as the scheme
// does (no old right-hand side), so R_in = 0.5 L (t - (1 - theta) dt).
TEST(Budget, RInletBringsInItsPrescribedFlux)
{
    const std::vector<Decks> cases = {
        {"R inlet, N outlet",
         []
         {
             deck::Transport2dCase c;
             c.g = {40, 2, 2.0, 0.1};
             c.Vx = 1, c.Vy = 0;
             c.tmax = 0.5, c.dt = 0.005, c.dto = 0.05; // the lagged inlet term settles when h/(3 dt) > v
             c.Ctol = 1e-11, c.maxit = 200;
             c.left.type = 'R';
             c.left.value = [](int, double, double) { return -1.0 * 0.5; };
             c.right.type = 'N';
             return deck::transport2d_deck(c);
         },
         []
         {
             deck::Column c;
             c.ne = 40, c.L = 2;
             c.v = 1;
             c.tmax = 0.5, c.dt = 0.005, c.dto = 0.05;
             c.Ctol = 1e-11, c.maxit = 200;
             c.first = {'R', {-1.0 * 0.5, 0, 0}};
             c.last = {'N', {0, 0, 0}};
             return deck::column_deck(c);
         }},
    };
    for_each_run(cases,
                 [](const BudgetRun& r, const Decks&, int dim)
                 {
                     const auto rows = species(r.budget, 1);
                     ASSERT_EQ(rows.size(), 11u);
                     const double L = dim == 2 ? 0.1 : 1.0;
                     for (std::size_t o = 1; o < rows.size(); ++o)
                     {
                         const double t = rows[o].at("time"), in = 0.5 * L * (t - 0.5 * 0.005);
                         EXPECT_NEAR(rows[o].at("cum_R_in"), in, 1e-10 * in) << "t = " << t;
                         EXPECT_LT(rows[o].at("cum_R_out"), 1e-12 * in);
                         EXPECT_LT(std::fabs(rows[o].at("cum_discrepancy")), 1e-11 * in);
                     }
                 });
}

// A channel 2 long and 0.5 wide in a flow of 0.25 along it: an R inlet with
// g = u C_in (u = -0.25, C_in = 0.5), closed walls (N edges, g = 0) and an N
// outlet. The walls carry no flow, so the inlet brings in all of
// 0.0625 (t - (1 - theta) dt), 6.23e-2 at t = 1, the walls nothing and the
// outlet next to nothing, whichever of them BCs.txt lists last: the corner
// nodes that inlet and walls share are split by their edges, not booked to
// the last entry. The same holds in the implicit form of the R edges, and the
// named groups of groups.txt carry the amounts of their entries.
TEST(Budget, ChannelCornersGoToTheEdgesThatCarryTheFlow)
{
    auto channel = [](bool inlet_first, bool implicit)
    {
        deck::Transport2dCase c;
        c.g = {20, 5, 2.0, 0.5};
        c.Vx = 0.25, c.Vy = 0;
        c.tmax = 1, c.dt = 0.005, c.dto = 0.25;
        c.Ctol = 1e-11, c.maxit = 200;
        c.left.type = 'R';
        c.left.value = [](int, double, double) { return -0.25 * 0.5; };
        c.bottom.type = c.top.type = c.right.type = 'N';
        auto d = deck::transport2d_deck(c);
        // the sides are written bottom (20 entries), right (5), top (20), left (5)
        const auto l = th::split_lines(d["BCs.txt"]);
        std::vector<std::string> order;
        auto take = [&](std::size_t a, std::size_t n) { order.insert(order.end(), l.begin() + a, l.begin() + a + n); };
        if (inlet_first)
            take(45, 5), take(0, 20), take(25, 20), take(20, 5);
        else
            take(0, 20), take(25, 20), take(20, 5), take(45, 5);
        d["BCs.txt"].clear();
        for (const auto& x : order)
            d["BCs.txt"] += x + "\n";
        d["groups.txt"] = inlet_first
                              ? "4\ninlet BCs.txt 1 5\nwalls BCs.txt 6 25\nwalls BCs.txt 26 45\noutlet BCs.txt 46 50\n"
                              : "3\nwalls BCs.txt 1 40\noutlet BCs.txt 41 45\ninlet BCs.txt 46 50\n";
        if (implicit)
            d["solver.txt"] = "r_boundary = implicit\n";
        return d;
    };
    const struct
    {
        const char* what;
        bool inlet_first, implicit;
    } cases[] = {{"walls after the inlet", true, false},
                 {"walls before the inlet", false, false},
                 {"walls after the inlet, implicit R", true, true}};
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.what);
        const BudgetRun r(TRANSPORT2D_EXE, channel(k.inlet_first, k.implicit));
        const auto rows = species(r.budget, 1);
        ASSERT_EQ(rows.size(), 5u);
        for (std::size_t o = 1; o < rows.size(); ++o)
        {
            const Row& x = rows[o];
            const double t = x.at("time"), in = 0.0625 * (t - 0.5 * 0.005);
            SCOPED_TRACE("t = " + std::to_string(t));
            EXPECT_NEAR(x.at("cum_R_in") - x.at("cum_R_out"), in, 1e-9 * in);
            EXPECT_NEAR(x.at("cum_in(inlet)") - x.at("cum_out(inlet)"), in, 1e-9 * in);
            EXPECT_LT(x.at("cum_in(walls)") + x.at("cum_out(walls)"), 1e-9 * in);
            // the N edges are the walls and the outlet, which the front is far from
            EXPECT_NEAR(x.at("cum_N_in") + x.at("cum_N_out"),
                        x.at("cum_in(walls)") + x.at("cum_out(walls)") + x.at("cum_in(outlet)") +
                            x.at("cum_out(outlet)"),
                        1e-14);
            EXPECT_LT(x.at("cum_in(outlet)") + x.at("cum_out(outlet)"), 1e-6 * in);
            // the groups hold every entry: their sums are those of the kinds
            EXPECT_NEAR(x.at("in(inlet)") + x.at("in(walls)") + x.at("in(outlet)"),
                        x.at("R_in") + x.at("N_in") + x.at("D_in"), 1e-14);
            EXPECT_LT(std::fabs(x.at("cum_discrepancy")), 1e-10 * in);
        }
        EXPECT_NEAR(rows.back().at("cum_R_in"), 6.234e-2, 1e-5);
    }
}

// The group columns of groups.txt, in both programs: an inlet of prescribed
// concentration and an outlet, each a group of its own, carry exactly the
// amounts of their kinds' columns, row by row, and the header names them.
TEST(Budget, GroupColumnsCarryTheirEntries)
{
    const std::vector<Decks> cases = {
        {"inlet and outlet",
         []
         {
             deck::Transport2dCase c;
             c.g = {20, 2, 2.0, 0.2};
             c.tmax = 1, c.dt = 0.02, c.dto = 0.2;
             c.right.type = 'N';
             c.left.type = 'D';
             c.left.value = [](int, double, double) { return 1.0; };
             auto d = deck::transport2d_deck(c); // the right side first, then the left
             d["groups.txt"] = "2\n\"the outlet\" BCs.txt 1 2\ninlet BCs.txt 3 4\n";
             return d;
         },
         []
         {
             deck::Column c;
             c.ne = 20, c.L = 2;
             c.tmax = 1, c.dt = 0.02, c.dto = 0.2;
             auto d = deck::column_deck(c); // the first end, then the last
             d["groups.txt"] = "2\ninlet BCs.txt 1 1\n\"the outlet\" BCs.txt 2 2\n";
             return d;
         }},
    };
    for_each_run(cases,
                 [](const BudgetRun& r, const Decks&, int dim)
                 {
                     const std::string header = th::split_lines(r.dir.read("budget.csv"))[0];
                     const std::string a = "(the outlet)", b = "(inlet)", g1 = dim == 2 ? a : b, g2 = dim == 2 ? b : a;
                     const std::string groups = ",in" + g1 + ",out" + g1 + ",in" + g2 + ",out" + g2 + ",cum_in" + g1 +
                                                ",cum_out" + g1 + ",cum_in" + g2 + ",cum_out" + g2;
                     ASSERT_GT(header.size(), groups.size());
                     EXPECT_EQ(header.substr(header.size() - groups.size()), groups);
                     const auto rows = species(r.budget, 1);
                     ASSERT_EQ(rows.size(), 6u);
                     for (const auto& x : rows)
                         for (const char* cum : {"", "cum_"})
                         {
                             const std::string c = cum;
                             EXPECT_EQ(x.at(c + "in(inlet)"), x.at(c + "D_in"));
                             EXPECT_EQ(x.at(c + "out(inlet)"), x.at(c + "D_out"));
                             EXPECT_EQ(x.at(c + "in(the outlet)"), x.at(c + "N_in"));
                             EXPECT_EQ(x.at(c + "out(the outlet)"), x.at(c + "N_out"));
                         }
                     EXPECT_GT(rows.back().at("cum_in(inlet)"), 0.1);
                 });
}

// C1 + C2 -> C3 in a closed domain: species 1 and 2 lose the same amount to
// the reaction, species 3 gains it, and each stored mass changes by exactly
// that amount; also with a memory term, through which the reaction then acts.
TEST(Budget, ReactionConsumesOneAndTwoAndProducesThree)
{
    auto rect = [](bool memory)
    {
        auto c = closed_rectangle(8, 4);
        c.Ns = 3, c.Kappa = 2, c.tc = 1.5;
        c.tmax = 1, c.dt = 0.05, c.dto = 0.25;
        c.init = [](double x, double y, double* v)
        {
            v[0] = 0.5 + bump(x, y);
            v[1] = 0.8;
            v[2] = 0.1;
        };
        if (memory)
            c.w0 = 0.8, c.terms = {{0.6, 3.0}};
        return deck::transport2d_deck(c);
    };
    auto col = [](bool memory)
    {
        auto c = closed_column(16);
        c.Ns = 3, c.Kappa = 2, c.tc = 1.5;
        c.tmax = 1, c.dt = 0.05, c.dto = 0.25;
        c.c0 = [](double x, double* v)
        {
            v[0] = 0.5 + bump(x, 0.4);
            v[1] = 0.8;
            v[2] = 0.1;
        };
        if (memory)
            c.materials = {{0.8, {{0.6, 3.0}}}};
        return deck::column_deck(c);
    };
    const std::vector<Decks> cases = {
        {"no memory", [&] { return rect(false); }, [&] { return col(false); }},
        {"memory term", [&] { return rect(true); }, [&] { return col(true); }},
    };
    for_each_run(cases,
                 [](const BudgetRun& r, const Decks&, int)
                 {
                     ASSERT_EQ(r.budget.size(), 15u);
                     const auto s1 = species(r.budget, 1), s2 = species(r.budget, 2), s3 = species(r.budget, 3);
                     for (std::size_t o = 0; o < s1.size(); ++o)
                     {
                         SCOPED_TRACE("output " + std::to_string(o));
                         const double used = s1[o].at("cum_reaction_out"), tol = 1e-12 * s1[0].at("stored");
                         EXPECT_NEAR(s2[o].at("cum_reaction_out"), used, tol);
                         EXPECT_NEAR(s3[o].at("cum_reaction_in"), used, tol);
                         for (const Row* row : {&s1[o], &s2[o]})
                         {
                             EXPECT_EQ(row->at("cum_reaction_in"), 0.0);
                             EXPECT_NEAR(row->at("cum_change"), -used, tol);
                         }
                         EXPECT_EQ(s3[o].at("cum_reaction_out"), 0.0);
                         EXPECT_NEAR(s3[o].at("cum_change"), used, tol);
                     }
                     EXPECT_GT(s1.back().at("cum_reaction_out"), 0.2 * s1[0].at("stored"));
                 });
}

// Uniform C0 in a closed domain, with w0 = 1 and two terms of negative
// weight (immobile zones that take up the fraction -beta/alpha of the
// concentration at the rate alpha): the concentration stays C0 while the
// memory terms take up area C0 sum_p (-beta_p/alpha_p) (1 - e^(-alpha_p t)). The budget's
// memory mass follows that to round-off, the exchange moved it there, the
// stored mass stays.
TEST(Budget, MemoryExchangeMatchesTheImmobileMass)
{
    const double C0 = 0.8, b1 = -0.3, a1 = 1.5, b2 = -0.1, a2 = 0.5;
    const std::vector<Decks> cases = {
        {"uniform",
         [&]
         {
             auto c = closed_rectangle(6, 3);
             c.tmax = 4, c.dt = 0.1, c.dto = 0.5;
             c.w0 = 1, c.terms = {{b1, a1}, {b2, a2}};
             c.init = [&](double, double, double* v) { v[0] = C0; };
             return deck::transport2d_deck(c);
         },
         [&]
         {
             auto c = closed_column(10);
             c.tmax = 4, c.dt = 0.1, c.dto = 0.5;
             c.materials = {{1, {{b1, a1}, {b2, a2}}}};
             c.c0 = [&](double, double* v) { v[0] = C0; };
             return deck::column_deck(c);
         }},
    };
    for_each_run(cases,
                 [&](const BudgetRun& r, const Decks&, int)
                 {
                     const double area = 2; // 2 x 1, and a column of length 2
                     const auto rows = species(r.budget, 1);
                     ASSERT_EQ(rows.size(), 9u);
                     for (const auto& row : rows)
                     {
                         const double t = row.at("time");
                         SCOPED_TRACE("t = " + std::to_string(t));
                         const double held =
                             area * C0 * (-b1 / a1 * (1 - std::exp(-a1 * t)) - b2 / a2 * (1 - std::exp(-a2 * t)));
                         EXPECT_NEAR(row.at("memory"), held, 1e-14);
                         EXPECT_NEAR(row.at("cum_to_memory") - row.at("cum_from_memory"), held, 1e-14);
                         EXPECT_NEAR(row.at("stored"), area * C0, 1e-14);
                         EXPECT_NEAR(row.at("mobile"), area * C0 - held, 1e-14);
                     }
                     EXPECT_GT(rows.back().at("memory"), 0.25 * area * C0);
                 });
}

// A sharp peak of solute under long Crank-Nicolson steps rings: the
// negative values that the solve leaves are set to zero, which adds mass.
// The budget shows that mass in its own column, the closed domain's stored
// mass grows by exactly it, and the balance still closes.
TEST(Budget, ClippedNegativesShowInTheirOwnColumn)
{
    auto block = [](double x) { return x > 0.95 && x < 1.05 ? 1.0 : 0.0; }; // the nodes at x = 1
    const std::vector<Decks> cases = {
        {"block",
         [&]
         {
             auto c = closed_rectangle(20, 2);
             c.Dxx = c.Dyy = 0.05, c.Dxy = c.Dyx = 0;
             c.tmax = 8, c.dt = 2, c.dto = 2;
             c.init = [&](double x, double, double* v) { v[0] = block(x); };
             return deck::transport2d_deck(c);
         },
         [&]
         {
             auto c = closed_column(20);
             c.D = 0.05;
             c.tmax = 8, c.dt = 2, c.dto = 2;
             c.c0 = [&](double x, double* v) { v[0] = block(x); };
             return deck::column_deck(c);
         }},
    };
    for_each_run(cases,
                 [](const BudgetRun& r, const Decks&, int)
                 {
                     const auto rows = species(r.budget, 1);
                     ASSERT_EQ(rows.size(), 5u);
                     const Row& end = rows.back();
                     const double m0 = rows[0].at("stored");
                     EXPECT_GT(end.at("cum_clipped"), 1e-3 * m0);
                     EXPECT_NEAR(end.at("cum_change"), end.at("cum_clipped"), 1e-12 * m0);
                     EXPECT_NEAR(end.at("cum_inflow"), end.at("cum_clipped"), 1e-14 * m0);
                     for (const auto& row : rows)
                         EXPECT_LT(std::fabs(row.at("cum_discrepancy")), 1e-12 * m0);
                 });
}

namespace
{

// The concentrations of species 1 at one node at every output of a run.
std::vector<double> history(const th::Run& r, int dim, int node, int Nn)
{
    std::vector<double> c;
    if (dim == 2)
    {
        const th::Msh m = r.msh();
        for (const auto* b : m.named("C1"))
            c.push_back(b->rows[static_cast<std::size_t>(node - 1)][0]);
    }
    else
        for (const auto& b : th::parse_table(r.dir.read("fc.txt"), Nn))
            c.push_back(b.rows[static_cast<std::size_t>(node - 1)][0]);
    return c;
}

} // namespace

// Wells and decay in a closed domain at rest whose velocity carries no
// well's water (v = 0 in wells.txt), uniform C0 at the start, an output
// after every step (theta 0.5, dt 0.1), in both programs:
// - a pumping well of rate Q at a node takes |Q| (theta C + (1-theta) Cold)
//   dt of the resident concentration there in every step, to round-off: it
//   never takes more than the water holds, so no value needs clipping, and
//   the stored mass falls by exactly what it took; in clean water it takes
//   nothing;
// - an injection well brings Q Cin, theta of it in the first step as a
//   source does (a point load on the consistent mass matrix undershoots
//   beside it in clean water, which the clipping puts back, as for a
//   source);
// - decay with sorption, R = 3 and lambda = 0.2: the stored mass, dissolved
//   and sorbed, falls by the factor (1 - (1-theta) lambda dt) / (1 + theta
//   lambda dt) per step, the sorbed mass is (R-1)/R of it and decays R - 1
//   times as fast as the dissolved mass.
TEST(Budget, WellsAndDecayMoveWhatTheyShould)
{
    const double theta = 0.5, dt = 0.1, Q = 0.05;
    struct Case
    {
        const char* what;
        double C0, Q, Cin;
        bool decay;
    } cases[] = {{"pumping", 0.8, -Q, 0, false},
                 {"pumping clean water", 0, -Q, 0, false},
                 {"injection", 0, Q, 2.0, false},
                 {"decay and sorption", 0.8, 0, 0, true}};
    for (const Case& k : cases)
        for (int dim : {2, 1})
        {
            SCOPED_TRACE(std::string(k.what) + (dim == 2 ? ", transport2d" : ", transport1d"));
            deck::Deck d;
            int node = 0, Nn = 0;
            if (dim == 2)
            {
                auto c = closed_rectangle();
                c.tmax = 2, c.dt = dt, c.dto = dt, c.theta = theta;
                const double C0 = k.C0;
                c.init = [=](double, double, double* v) { v[0] = C0; };
                d = deck::transport2d_deck(c);
                const int e = c.g.element(5, 2); // its corner 1 is node (5, 2)
                node = c.g.node(5, 2), Nn = c.g.nodes();
                d["wells.txt"] = "1\n" + std::to_string(e) + " -1 -1 " + std::to_string(k.Q) + " 0 " +
                                 std::to_string(k.Cin) + "\n";
            }
            else
            {
                auto c = closed_column();
                c.tmax = 2, c.dt = dt, c.dto = dt, c.theta = theta;
                const double C0 = k.C0;
                c.c0 = [=](double, double* v) { v[0] = C0; };
                d = deck::column_deck(c);
                node = 12, Nn = c.nodes(); // element 12 joins nodes 12 and 13
                d["wells.txt"] = "1\n12 -1 " + std::to_string(k.Q) + " 0 " + std::to_string(k.Cin) + "\n";
            }
            if (k.decay)
                d["decay.txt"] = "1 1 3.0 0.2\n";
            const BudgetRun r(dim == 2 ? TRANSPORT2D_EXE : TRANSPORT1D_EXE, d);
            const auto rows = species(r.budget, 1);
            ASSERT_EQ(rows.size(), 21u);
            const std::vector<double> cw = history(r, dim, node, Nn);
            ASSERT_EQ(cw.size(), rows.size());
            const double m0 = rows[0].at("stored"), scale = std::max(m0, 1.0);
            const double rate = (1 - (1 - theta) * 0.2 * dt) / (1 + theta * 0.2 * dt);
            for (std::size_t n = 1; n < rows.size(); ++n)
            {
                const Row &row = rows[n], &prev = rows[n - 1];
                SCOPED_TRACE("t = " + std::to_string(row.at("time")));
                if (k.Q <= 0)
                {
                    EXPECT_EQ(row.at("cum_clipped"), 0.0);
                }
                // the solves leave up to their tolerance, 1e-12 (transport1d) and 1e-13
                EXPECT_LT(std::fabs(row.at("cum_discrepancy")), 1e-11 * scale);
                if (k.Q < 0)
                {
                    const double took = Q * (theta * cw[n] + (1 - theta) * cw[n - 1]) * dt;
                    EXPECT_NEAR(row.at("cum_well_out") - prev.at("cum_well_out"), took, 1e-13 * scale);
                    EXPECT_NEAR(row.at("stored"), m0 - row.at("cum_well_out"), 1e-11 * scale);
                    EXPECT_GE(cw[n], 0.0);
                    if (k.C0 == 0)
                    {
                        EXPECT_EQ(row.at("stored"), 0.0);
                    }
                }
                if (k.Q > 0)
                {
                    const double want = Q * k.Cin * (row.at("time") - (1 - theta) * dt);
                    EXPECT_NEAR(row.at("cum_well_in"), want, 1e-12 * want);
                    // a point load on the consistent mass matrix undershoots beside it into clean
                    // water: the clipping adds what the budget shows
                    EXPECT_NEAR(row.at("stored"), want + row.at("cum_clipped"), 1e-10 * want);
                }
                if (k.decay)
                {
                    EXPECT_NEAR(row.at("stored"), prev.at("stored") * rate, 1e-12 * m0);
                    EXPECT_NEAR(row.at("sorbed"), 2.0 / 3.0 * row.at("stored"), 1e-13 * m0);
                    EXPECT_NEAR(row.at("cum_decay_sorbed_out"), 2 * row.at("cum_decay_dissolved_out"), 1e-13 * m0);
                    EXPECT_NEAR(row.at("cum_decay_dissolved_out") + row.at("cum_decay_sorbed_out"),
                                m0 - row.at("stored"), 1e-12 * m0);
                }
            }
        }
}

// Wells named by groups.txt have their own columns: two pumping wells at
// one node share its extraction by their rates, an injection well that no
// group names is in well_in alone; in both programs.
TEST(Budget, NamedWellsHaveColumnsOfTheirOwn)
{
    for (int dim : {2, 1})
    {
        SCOPED_TRACE(dim == 2 ? "transport2d" : "transport1d");
        deck::Deck d;
        if (dim == 2)
        {
            auto c = closed_rectangle();
            c.tmax = 1, c.dt = 0.1, c.dto = 0.5;
            c.init = [](double, double, double* v) { v[0] = 0.8; };
            d = deck::transport2d_deck(c);
            const std::string e = std::to_string(c.g.element(5, 2)), f = std::to_string(c.g.element(1, 1));
            d["wells.txt"] = "3\n" + e + " -1 -1 -0.05 0 0\n" + e + " -1 -1 -0.03 0 0\n" + f + " 0 0 0.02 0 1\n";
        }
        else
        {
            auto c = closed_column();
            c.tmax = 1, c.dt = 0.1, c.dto = 0.5;
            c.c0 = [](double, double* v) { v[0] = 0.8; };
            d = deck::column_deck(c);
            d["wells.txt"] = "3\n12 -1 -0.05 0 0\n12 -1 -0.03 0 0\n3 0 0.02 0 1\n";
        }
        d["groups.txt"] = "2\na wells.txt 1 1\nb wells.txt 2 2\n";
        const BudgetRun r(dim == 2 ? TRANSPORT2D_EXE : TRANSPORT1D_EXE, d);
        const Row last = species(r.budget, 1).back();
        const double out = last.at("cum_well_out");
        EXPECT_GT(out, 0.0);
        EXPECT_NEAR(last.at("cum_out(a)"), 0.625 * out, 1e-15 * out);
        EXPECT_NEAR(last.at("cum_out(b)"), 0.375 * out, 1e-15 * out);
        EXPECT_EQ(last.at("cum_in(a)"), 0.0);
        EXPECT_EQ(last.at("cum_in(b)"), 0.0);
        EXPECT_NEAR(last.at("cum_well_in"), 0.02 * (1 - 0.05), 1e-15); // theta 0.5: half of the first step
        EXPECT_LT(std::fabs(last.at("cum_discrepancy")), 1e-11);
    }
}

// The progress line: the step, the time, the iterations and products of the
// step, the time left.
TEST(Progress, LineText)
{
    EXPECT_EQ(fk::progress_text("transport2d", 12, 60, 1.5, 3, 142, 64.4),
              "transport2d: step 12/60  t = 1.5  iterations 3  products 142  left 1:04");
    EXPECT_EQ(fk::progress_text("transport1d", 1, 100000, 0.001, 1, 7, 7322),
              "transport1d: step 1/100000  t = 0.001  iterations 1  products 7  left 2:02:02");
    EXPECT_EQ(fk::progress_text("transport1d", 1, 2, 2.5, 1, 7, -1),
              "transport1d: step 1/2  t = 2.5  iterations 1  products 7");
}

// On a terminal (a pseudo-terminal made by script) stderr gets the line,
// rewritten in place, and the last step on it; the results are those of a
// run without a terminal, which writes nothing to stderr (the runs above).
TEST(Progress, OnlyATerminalGetsTheLine)
{
    struct Case
    {
        const char* exe;
        deck::Deck d;
        const char* last;
    } cases[] = {
        {TRANSPORT2D_EXE,
         []
         {
             auto c = closed_rectangle(4, 2);
             c.tmax = 1, c.dt = 0.1;
             return deck::transport2d_deck(c);
         }(),
         "transport2d: step 10/10  t = 1  iterations "},
        {TRANSPORT1D_EXE,
         []
         {
             auto c = closed_column(4);
             c.tmax = 1, c.dt = 0.1;
             return deck::column_deck(c);
         }(),
         "transport1d: step 10/10  t = 1  iterations "},
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.exe);
        const th::Run plain("progress", k.exe, k.d);
        ASSERT_EQ(plain.status, 0);
        EXPECT_EQ(plain.err(), "");
        th::RunDir dir("progress-tty");
        deck::write_deck(k.d, dir.path().string());
        const std::string cmd =
            "cd '" + dir.path().string() + "' && script -qec '" + k.exe + "' /dev/null </dev/null >terminal 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        const std::string tty = dir.read("terminal");
        EXPECT_EQ(tty.rfind("\rtransport", 0), 0u) << tty;
        const auto at = tty.rfind('\r', tty.size() - 3); // the last rewrite, before the closing line end
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(tty.substr(at + 1, std::string(k.last).size()), k.last) << tty;
        EXPECT_NE(tty.find("left 0:00"), std::string::npos) << tty;
        EXPECT_EQ(tty.substr(tty.size() - 2), "\r\n");
        EXPECT_EQ(dir.read("budget.csv"), plain.dir.read("budget.csv"));
        EXPECT_EQ(dir.read("fdbg.txt"), plain.dir.read("fdbg.txt"));
    }
}
