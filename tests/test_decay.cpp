// Decay and sorption (decay.txt) in both transport programs, against closed
// forms: a column fed at C = 1 with retardation and decay, a 2D point source
// with them; species that differ solve with matrices of their own; a deck
// without the file, or with a neutral one, gives the results of today; and
// the faults of the optional files, decay.txt and wells.txt.
#include "support/analytic.h"
#include "support/run.h"
#include "support/small_decks.h"
#include "tools/deck_transport1d.h"
#include "tools/deck_transport2d.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace
{

// decay.txt of one material: R and lambda of each species.
std::string decay_file(const std::vector<std::pair<double, double>>& species)
{
    std::ostringstream s;
    s.precision(17);
    for (std::size_t k = 0; k < species.size(); ++k)
        s << "1 " << k + 1 << ' ' << species[k].first << ' ' << species[k].second << '\n';
    return s.str();
}

// A column of ne elements on [0, 2] fed at C = 1, v = 1, D = 0.05 (element
// Peclet number at most 0.2: Galerkin weights), R = 2, lambda = 0.5, run
// with Crank-Nicolson to t = 0.8 in steps of 2/ne; the largest nodal error
// against the closed form.
struct RetardedColumn
{
    static constexpr double v = 1, D = 0.05, R = 2, lambda = 0.5;
    double err = 0;
    std::vector<double> x, c; // the profile at the end
    RetardedColumn(int ne, double tmax)
    {
        deck::Column col;
        col.ne = ne;
        col.L = 2;
        col.v = v;
        col.D = D;
        col.dt = 2.0 / ne;
        col.tmax = tmax;
        col.dto = tmax;
        col.first = {'D', {1, 0, 0}};
        col.last = {'N', {0, 0, 0}};
        deck::Deck d = deck::column_deck(col);
        d["decay.txt"] = decay_file({{R, lambda}});
        th::Run r("decay-column", TRANSPORT1D_EXE, d);
        EXPECT_EQ(r.status, 0) << r.err();
        EXPECT_TRUE(r.aborts().empty()) << r.fout();
        const auto fc = th::parse_table(r.dir.read("fc.txt"), col.nodes());
        if (fc.size() != 2u)
        {
            ADD_FAILURE() << "expected the outputs at t = 0 and at the end";
            err = 1e9;
            return;
        }
        for (int k = 1; k <= col.nodes(); ++k)
        {
            x.push_back(col.node_x(k));
            c.push_back(fc[1].rows[static_cast<std::size_t>(k - 1)][0]);
            err = std::max(err, std::fabs(c.back() - th::retarded_decay(x.back(), fc[1].time, v, D, R, lambda)));
        }
    }
};

using th::column_case;
using th::plane_case;

} // namespace

// R and lambda slow the front to v/R and bend the profile to the steady
// exp((v - sqrt(v^2 + 4 lambda R D)) x / 2D). Crank-Nicolson with Galerkin
// weights is second order in h and dt together: halving both cuts the
// largest error (on the front, at t = 0.8 where it stands at x = 0.4) by
// close to 4. Without the retardation the front would stand at 0.8, without
// the decay the plateau behind it at 1: errors of 0.3 and more. At t = 10
// the column has settled on the steady profile.
TEST(DecayAndSorption, ColumnMatchesTheRetardedDecayingSolution)
{
    const RetardedColumn coarse(200, 0.8), fine(400, 0.8);
    EXPECT_LT(fine.err, 2e-3);
    EXPECT_GT(coarse.err / fine.err, 3.5) << "e(h) = " << coarse.err << ", e(h/2) = " << fine.err;
    EXPECT_LT(coarse.err / fine.err, 4.5);

    const RetardedColumn steady(200, 10);
    const double v = RetardedColumn::v, D = RetardedColumn::D;
    const double k = (v - std::sqrt(v * v + 4 * RetardedColumn::lambda * RetardedColumn::R * D)) / (2 * D);
    for (std::size_t i = 0; i < steady.x.size(); ++i)
    {
        if (steady.x[i] > 1.5)
            break; // the zero-gradient outlet at x = 2 bends the last part
        EXPECT_NEAR(steady.c[i], std::exp(k * steady.x[i]), 2e-4) << "x = " << steady.x[i];
    }
}

// An instantaneous source at rest with sorption and decay, from a Gaussian
// of mass m0 that a point source at (x0, y0) has after a time t0, spreads
// as C = m0 exp(-lambda t) / (4 pi t' sqrt(Dx Dy) / R) exp(-(x - x0 - v t'/R)^2
// R / (4 Dx t') - (y - y0)^2 R / (4 Dy t')), t' = t0 + t: the dispersion and
// the velocity divided by R. The stored mass, dissolved and sorbed, is R
// times the integral of C and decays at exactly the rate of the theta
// scheme, (1 - (1-theta) lambda dt) / (1 + theta lambda dt) per step.
TEST(DecayAndSorption, PointSourceSpreadsAsTheRetardedDecayingGaussian)
{
    const double R = 2, lambda = 0.3, Dx = 0.02, Dy = 0.01, vx = 1, x0 = 1.0, y0 = 1.0, t0 = 0.5, T = 1.0;
    auto exact = [&](double x, double y, double t)
    {
        const double tt = t0 + t;
        return std::exp(-lambda * t) / (4 * M_PI * tt * std::sqrt(Dx * Dy) / R) *
               std::exp(-R * (x - x0 - vx * tt / R) * (x - x0 - vx * tt / R) / (4 * Dx * tt) -
                        R * (y - y0) * (y - y0) / (4 * Dy * tt));
    };
    deck::Transport2dCase c;
    c.g = {128, 64, 4.0, 2.0};
    c.Vx = vx, c.Vy = 0;
    c.Dxx = Dx, c.Dyy = Dy;
    c.dt = 0.01, c.tmax = T, c.dto = T;
    c.fpar1 = 1e-12;
    c.init = [&](double x, double y, double* v) { v[0] = exact(x, y, 0); };
    for (auto* s : {&c.bottom, &c.right, &c.top, &c.left})
        s->type = 'N';
    deck::Deck d = deck::transport2d_deck(c);
    d["decay.txt"] = decay_file({{R, lambda}});
    th::Run r("decay-gauss", TRANSPORT2D_EXE, d);
    ASSERT_EQ(r.status, 0) << r.err();
    ASSERT_TRUE(r.aborts().empty()) << r.fout();
    const auto m = r.msh();
    const auto C = m.named("C1");
    ASSERT_EQ(C.size(), 2u);
    const double peak = exact(x0 + vx * (t0 + T) / R, y0, T);
    double err = 0;
    for (std::size_t n = 0; n < m.nodes.size(); ++n)
        err = std::max(err, std::fabs(C[1]->rows[n][0] - exact(m.nodes[n][0], m.nodes[n][1], T)));
    EXPECT_LT(err, 0.01 * peak) << "largest error " << err << " at a peak of " << peak;

    // the budget: stored = R x the dissolved mass, decaying at the scheme's rate
    const auto lines = th::split_lines(r.dir.read("budget.csv"));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].rfind("time,species,mobile,memory,stored,sorbed,", 0), 0u) << lines[0];
    auto field = [&](const std::string& line, const std::string& name)
    {
        std::vector<std::string> names, values;
        std::istringstream h(lines[0]), l(line);
        for (std::string f; std::getline(h, f, ',');)
            names.push_back(f);
        for (std::string f; std::getline(l, f, ',');)
            values.push_back(f);
        for (std::size_t k = 0; k < names.size() && k < values.size(); ++k)
            if (names[k] == name)
                return std::stod(values[k]);
        ADD_FAILURE() << "no column " << name;
        return 0.0;
    };
    const double m0 = field(lines[1], "stored"), m1 = field(lines[2], "stored"), dt = c.dt;
    const double rate = (1 - 0.5 * lambda * dt) / (1 + 0.5 * lambda * dt);
    EXPECT_NEAR(m0, R, 1e-3 * R); // the Gaussian of unit mass, times R
    EXPECT_NEAR(m1, m0 * std::pow(rate, std::lround(T / dt)), 1e-10 * m0);
    EXPECT_NEAR(field(lines[2], "sorbed"), (R - 1) / R * m1, 1e-12 * m0);
    EXPECT_NEAR(field(lines[2], "cum_decay_sorbed_out"), (R - 1) * field(lines[2], "cum_decay_dissolved_out"),
                1e-12 * m0);
    EXPECT_NEAR(field(lines[2], "cum_decay_dissolved_out") + field(lines[2], "cum_decay_sorbed_out"), m0 - m1,
                1e-10 * m0);
    EXPECT_LT(std::fabs(field(lines[2], "cum_discrepancy")), 1e-10 * m0);
}

// Two species of one deck, the first without decay and sorption and the
// second with them, solve with matrices of their own (and an ILU(0) of
// each): each gives the concentrations of a deck of that species alone. A deck without decay.txt, or with one that holds R = 1
// and lambda = 0 and a wells.txt without wells, gives the same post.msh;
// only the budget gains the columns of the files.
TEST(DecayAndSorption, SpeciesSolveWithTheirOwnMatricesAndNeutralFilesChangeNothing)
{
    auto make = [](int Ns)
    {
        deck::Transport2dCase c;
        c.g = {16, 8, 2.0, 1.0};
        c.Vx = 0.5, c.Vy = 0.1;
        c.Dxx = 0.01, c.Dyy = 0.004, c.Dxy = c.Dyx = 0.001;
        c.Ns = Ns;
        c.tmax = 1, c.dt = 0.05, c.dto = 0.25;
        c.ipar2 = 2; // ILU(0) on the right
        c.left.type = 'D';
        c.left.value = [](int, double, double y) { return y < 0.5 ? 1.0 : 0.0; };
        c.right.type = 'R';
        return deck::transport2d_deck(c);
    };
    auto C = [](const th::Run& r, int s)
    {
        std::vector<double> v;
        const th::Msh m = r.msh();
        for (const auto* b : m.named("C" + std::to_string(s)))
            for (const auto& row : b->rows)
                v.push_back(row[0]);
        return v;
    };
    deck::Deck two = make(2), plain = make(1), decaying = make(1);
    two["decay.txt"] = decay_file({{1, 0}, {1.5, 0.4}});
    decaying["decay.txt"] = decay_file({{1.5, 0.4}});
    const th::Run r2("decay-two", TRANSPORT2D_EXE, two), rp("decay-plain", TRANSPORT2D_EXE, plain),
        rd("decay-one", TRANSPORT2D_EXE, decaying);
    for (const th::Run* r : {&r2, &rp, &rd})
    {
        ASSERT_EQ(r->status, 0) << r->err();
        ASSERT_TRUE(r->aborts().empty()) << r->fout();
    }
    // the boundary/source iteration goes on until every species has settled
    // to Ctol = 1e-12, so a species may take one more solve in company
    auto expect_same = [](const std::vector<double>& a, const std::vector<double>& b)
    {
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t i = 0; i < a.size(); ++i)
            EXPECT_NEAR(a[i], b[i], 1e-11) << "value " << i;
    };
    const std::vector<double> c1 = C(r2, 1), c2 = C(r2, 2);
    expect_same(c1, C(rp, 1));
    expect_same(c2, C(rd, 1));
    double apart = 0; // the decaying species lags and fades
    for (std::size_t i = 0; i < c1.size(); ++i)
        apart = std::max(apart, c1[i] - c2[i]);
    EXPECT_GT(apart, 0.1);
    // one preconditioner for each of the two groups of species
    EXPECT_EQ(th::lines_starting(r2.fdbg(), "preconditioner ilu0").size(), 2u);

    deck::Deck neutral = plain;
    neutral["decay.txt"] = decay_file({{1, 0}});
    neutral["wells.txt"] = "0\n";
    const th::Run rn("decay-neutral", TRANSPORT2D_EXE, neutral);
    ASSERT_EQ(rn.status, 0) << rn.err();
    EXPECT_EQ(rn.dir.read("post.msh"), rp.dir.read("post.msh"));
    // the header of a deck without the files, as it has always been
    std::string header = "time,species,mobile,memory,stored";
    for (const char* prefix : {"", "cum_"})
        for (const char* k : {"D_in", "D_out", "N_in", "N_out", "R_in", "R_out", "source_in", "source_out",
                              "reaction_in", "reaction_out", "advect_in", "advect_out", "clipped", "to_memory",
                              "from_memory", "inflow", "outflow", "change", "discrepancy", "discrepancy_pct"})
            header += std::string(",") + prefix + k;
    EXPECT_EQ(th::split_lines(rp.dir.read("budget.csv"))[0], header);
    EXPECT_NE(th::split_lines(rn.dir.read("budget.csv"))[0].find(",sorbed,D_in,"), std::string::npos);
    EXPECT_NE(th::split_lines(rn.dir.read("budget.csv"))[0].find(",well_in,well_out,decay_dissolved_out,"),
              std::string::npos);
}

// The optional files of decay and sorption and of the wells, in both
// transport programs: a value out of range is an abort line of the checks
// that names the file's values (wells.txt: its record too), after which the
// run stops as after every check; an unreadable item or a file that ends
// early is an input error on stderr with the file, line, record and what
// was expected; the concentration of an extracting well is not used.
TEST(OptionalFiles, FaultsNameTheFileAndTheRecord)
{
    const std::string rec = "*** ABORT: wells.txt, record 2: ";
    const struct
    {
        const char* what;
        const char* file;
        std::string two, one; // the file's text for transport2d and for transport1d
        std::string fault;    // the abort line, or the stderr line (exit status 1) when it starts with "!"
    } cases[] = {
        {"R below 1", "decay.txt", "1 1 0.5 0.1\n", "1 1 0.5 0.1\n",
         "*** ABORT: retardation R(m,s) < 1 or not finite, m, s, R = 1 1 0.5"},
        {"negative decay rate", "decay.txt", "1 1 2 -0.1\n", "1 1 2 -0.1\n",
         "*** ABORT: decay rate lambda(m,s) < 0 or not finite, m, s, lambda = 1 1 -0.1"},
        {"a letter for R", "decay.txt", "1 1 x 0\n", "1 1 x 0\n",
         "!decay.txt, line 1 (record 1): expected a real number, found \"x\""},
        {"an empty decay.txt", "decay.txt", "", "", "!decay.txt, line 1 (record 1): expected an integer, found end of file"},
        {"element outside the mesh", "wells.txt", "1\n99 0 0 1 0 1\n", "1\n99 0 1 0 1\n",
         rec + "element outside 1..Ne, e = 99"},
        {"outside the element", "wells.txt", "1\n1 1.5 0 1 0 1\n", "1\n1 1.5 1 0 1\n",
         rec + "local coordinate"},
        {"flag", "wells.txt", "1\n1 0 0 1 2 1\n", "1\n1 0 1 2 1\n",
         rec + "flag of the water in the velocity field not 0 or 1, v = 2"},
        {"negative injected concentration", "wells.txt", "1\n1 0 0 1 0 -1\n", "1\n1 0 1 0 -1\n",
         rec + "injected concentration below 0 or not finite, s, Cin = 1 -1.0"},
        {"extraction takes no concentration", "wells.txt", "1\n1 0 0 -1 0 -1\n", "1\n1 0 -1 0 -1\n", ""},
        {"negative count", "wells.txt", "-1\n", "-1\n",
         "!wells.txt, line 1 (record 1): expected a number of wells >= 0, found \"-1\""},
        {"a well short", "wells.txt", "2\n1 0 0 1 0 1\n", "2\n1 0 1 0 1\n",
         "!wells.txt, line 2 (record 3): expected an integer, found end of file"},
    };
    for (const auto& k : cases)
        for (const char* exe : {TRANSPORT2D_EXE, TRANSPORT1D_EXE})
        {
            const bool two = std::string(exe) == TRANSPORT2D_EXE;
            SCOPED_TRACE(std::string(k.what) + ", " + exe);
            deck::Deck d = two ? deck::transport2d_deck(plane_case()) : deck::column_deck(column_case());
            d[k.file] = two ? k.two : k.one;
            const th::Run r("optional-files", exe, d);
            if (k.fault.empty())
            {
                EXPECT_EQ(r.status, 0);
                EXPECT_TRUE(r.aborts().empty()) << r.fout();
            }
            else if (k.fault[0] == '!')
            {
                EXPECT_EQ(r.status, 1);
                std::string line = two ? "transport2d: " : "transport1d: ";
                line.append(k.fault, 1).append("\n");
                EXPECT_EQ(r.err(), line);
            }
            else
            {
                EXPECT_EQ(r.status, 0);
                const auto ab = r.aborts();
                ASSERT_EQ(ab.size(), 2u) << r.fout();
                EXPECT_EQ(ab[0].rfind(k.fault, 0), 0u) << ab[0];
                EXPECT_EQ(ab[1], "*** ABORT: ierror = 1");
            }
        }
}
