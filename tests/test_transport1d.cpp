// End-to-end tests of transport1d: the real program on column decks, its
// log, trace file and result tables.
#include "support/analytic.h"
#include "support/messages.h"
#include "support/run.h"
#include "tools/deck_transport1d.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using deck::Column;

// A run of transport1d on a deck in a fresh directory.
struct ColumnRun : th::Run
{
    int Nn = 0;

    ColumnRun(const std::string& name, const deck::Deck& d, int nn) : th::Run(name, TRANSPORT1D_EXE, d), Nn(nn) {}
    ColumnRun(const std::string& name, const Column& c) : ColumnRun(name, deck::column_deck(c), c.nodes()) {}

    std::vector<th::Block> table(const std::string& file) const { return th::parse_table(dir.read(file), Nn); }
    std::string log() const { return dir.read("fout.txt"); }
    std::vector<std::string> log_lines() const { return th::split_lines(log()); }
    std::string last_log_line() const
    {
        const auto l = log_lines();
        return l.empty() ? std::string() : l.back();
    }
};

// Coordinates of fx.txt.
std::vector<double> read_fx(const std::string& text)
{
    std::vector<double> x;
    const auto L = th::split_lines(text);
    for (std::size_t i = 1; i < L.size(); ++i)
    {
        const auto v = th::reals(L[i]);
        EXPECT_EQ(v.size(), 2u);
        EXPECT_EQ(static_cast<std::size_t>(v[0]), i);
        x.push_back(v[1]);
    }
    return x;
}

// Sx times the integral of column s of a table block over the nodes x, by
// the trapezoid rule: the column sums of the assembled storage matrix.
double mass(const th::Block& b, const std::vector<double>& x, int s, double Sx = 1)
{
    double m = 0;
    for (std::size_t i = 0; i + 1 < x.size(); ++i)
        m += 0.5 * (x[i + 1] - x[i]) * (b.rows[i][s] + b.rows[i + 1][s]);
    return Sx * m;
}

// A quiet column: nothing moves, one material, one species.
Column base_column()
{
    Column c;
    c.ne = 10;
    c.L = 1;
    c.v = 0;
    c.D = 0.01;
    c.tmax = 1, c.dt = 0.1, c.dto = 0.1;
    c.first = {'N', {0, 0, 0}};
    c.last = {'N', {0, 0, 0}};
    return c;
}

// ---------------------------------------------------------------- accuracy

// Largest nodal error at t = 0.5 of a Crank-Nicolson Galerkin run with ne
// elements on [0, 2] and dt = 1/ne.
double injection_error(int ne)
{
    Column c;
    c.ne = ne;
    c.L = 2; // the front stands at x = 0.5 with a width of 2 sqrt(D t) = 0.14: the far end sees nothing
    c.v = 1;
    c.D = 0.01;
    c.dt = 1.0 / ne;
    c.tmax = 0.5;
    c.dto = 0.5;
    c.theta = 0.5;
    c.first = {'D', {1, 0, 0}};
    c.last = {'N', {0, 0, 0}};
    ColumnRun r("t1d-injection", c);
    EXPECT_EQ(r.status, 0);
    const auto x = read_fx(r.dir.read("fx.txt"));
    const auto fc = r.table("fc.txt");
    if (fc.size() != 2u)
    {
        ADD_FAILURE() << "expected the outputs at t = 0 and t = 0.5";
        return 1e9;
    }
    EXPECT_NEAR(fc[1].time, 0.5, 1e-12);
    double err = 0;
    for (std::size_t i = 0; i < x.size(); ++i)
        err = std::max(err, std::fabs(fc[1].rows[i][0] - th::ogata_banks(x[i], fc[1].time, c.v, c.D)));
    return err;
}

// The element Peclet number v h / (2 D) is 0.5 and 0.25 (pure Galerkin, no
// upwinding) and the scheme is Crank-Nicolson, second order in h and dt
// together. The largest error sits on the front, of width sigma = 2 sqrt(D t)
// = 0.14 at t = 0.5, where the third derivative of C reaches about
// 2/(sqrt(pi) sigma^3) = 400; the time error dt^2/12 v^3 C''' accumulated
// over t = 0.5 is about 2e-3 at dt = h = 0.01, and the space error is of the
// same order. So: within 1 % of the inlet concentration at h = 0.01, and
// halving h and dt cuts the error by more than 2.5 (first order would give
// 2, second order gives 4).
TEST(Transport1dAccuracy, ContinuousInjectionMatchesTheAnalyticalSolution)
{
    const double e1 = injection_error(200);
    const double e2 = injection_error(400);
    EXPECT_LT(e1, 1e-2);
    EXPECT_LT(e2, e1 / 2.5) << "e(h) = " << e1 << ", e(h/2) = " << e2;
}

// ---------------------------------------------------------------- fluxes

// C = a + b x on a graded mesh with uniform D: the dispersive flux is -D b at
// every node, the ends included, for every species.
TEST(Transport1dFluxes, LinearProfileGivesMinusDTimesTheSlopeAtEveryNode)
{
    Column c = base_column();
    c.ne = 6;
    c.x = {0.0, 0.1, 0.3, 0.35, 0.7, 1.2, 2.0};
    c.Ns = 2;
    c.D = 0.3;
    c.v = 0.2;
    c.tmax = 0;
    c.c0 = [](double x, double* v)
    {
        v[0] = 1 + 2 * x;
        v[1] = 5 - 0.5 * x;
    };
    ColumnRun r("t1d-linear", c);
    ASSERT_EQ(r.status, 0);
    const auto fqd = r.table("fqd.txt");
    ASSERT_EQ(fqd.size(), 1u);
    EXPECT_EQ(fqd[0].label, "qd(i,s)");
    for (int i = 0; i < c.nodes(); ++i)
    {
        SCOPED_TRACE("node " + std::to_string(i + 1));
        ASSERT_EQ(fqd[0].rows[i].size(), 2u);
        EXPECT_NEAR(fqd[0].rows[i][0], -0.3 * 2, 1e-13);
        EXPECT_NEAR(fqd[0].rows[i][1], -0.3 * -0.5, 1e-13);
    }
}

// Uniform c in a uniform flow: qc = v c with the pore velocity v = V/por,
// qd = 0, and the total flux equals qc.
TEST(Transport1dFluxes, UniformConcentrationGivesAdvectiveFluxVc)
{
    Column c = base_column();
    c.ne = 5;
    c.x = {0.0, 0.2, 0.5, 0.6, 0.9, 1.0};
    c.Ns = 3;
    c.v = 0.3;
    c.por = 0.25; // pore velocity 1.2
    c.D = 0.05;
    c.tmax = 0;
    c.c0 = [](double, double* v)
    {
        v[0] = 2;
        v[1] = 0.5;
        v[2] = 7;
    };
    ColumnRun r("t1d-uniform", c);
    ASSERT_EQ(r.status, 0);
    const auto fqc = r.table("fqc.txt"), fqd = r.table("fqd.txt"), fj = r.table("fj.txt");
    ASSERT_EQ(fqc.size(), 1u);
    ASSERT_EQ(fj.size(), 1u);
    const double cs[3] = {2, 0.5, 7};
    for (int i = 0; i < c.nodes(); ++i)
        for (int s = 0; s < 3; ++s)
        {
            SCOPED_TRACE("node " + std::to_string(i + 1) + " species " + std::to_string(s + 1));
            EXPECT_NEAR(fqc[0].rows[i][s], 1.2 * cs[s], 1e-13);
            EXPECT_NEAR(fqd[0].rows[i][s], 0.0, 1e-13);
            EXPECT_NEAR(fj[0].rows[i][s], fqc[0].rows[i][s], 1e-13);
        }
}

// ---------------------------------------------------------------- schedule

struct ScheduleCase
{
    double tmax, dt, dto;
    std::vector<int> steps; // the n of every output
};

TEST(Transport1dSchedule, OutputsAtTheStepsWithinHalfAStepOfThePlannedTime)
{
    const ScheduleCase cases[] = {
        {10, 1, 2, {0, 2, 4, 6, 8, 10}},
        {10, 1, 2.5, {0, 2, 4, 6, 8, 10}}, // the next time counts from the one written
        {5, 1, 0.6, {0, 1, 2, 3, 4, 5}},   // within half a step every time
        {10, 1, 0.4, {0}},                 // the planned time is passed and never advanced
        {0, 1, 1, {0}},                    // Nt = 0
        {2.5, 1, 1, {0, 1, 2, 3}},         // Nt = 3: the half rounds away from zero
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE("tmax " + std::to_string(k.tmax) + " dt " + std::to_string(k.dt) + " dto " +
                     std::to_string(k.dto));
        Column c = base_column();
        c.ne = 3;
        c.tmax = k.tmax, c.dt = k.dt, c.dto = k.dto;
        c.c0 = [](double x, double* v) { v[0] = x; };
        ColumnRun r("t1d-schedule", c);
        ASSERT_EQ(r.status, 0);
        const int m = static_cast<int>(k.steps.size());
        for (const char* f : {"fc.txt", "ft.txt", "fqc.txt", "fqd.txt", "fj.txt"})
        {
            SCOPED_TRACE(f);
            const auto t = r.table(f);
            ASSERT_EQ(static_cast<int>(t.size()), m);
            for (int q = 0; q < m; ++q)
            {
                EXPECT_EQ(t[q].n, k.steps[q]);
                EXPECT_NEAR(t[q].time, k.steps[q] * k.dt, 1e-12);
            }
        }
        const std::string count = " " + std::to_string(m) + " " + std::to_string(m) + " \t! Nc, Nc\n";
        EXPECT_EQ(r.dir.read("fcount.txt"), count);
        // the trace: the start marker, one marker per output, no solver report
        std::string dbg = " --- MAIN ---\n";
        for (int q = 0; q < m; ++q)
            dbg += " --- OUT ---\n";
        EXPECT_EQ(r.dir.read("fdbg.txt"), dbg);
        EXPECT_EQ(r.last_log_line().rfind(" Total time= ", 0), 0u);
    }
}

// The initial output: the right-hand side is 0 before the first step, the
// labels are those of the tables, a single element gives blocks of 5 lines.
TEST(Transport1dSchedule, InitialOutputOfASingleElement)
{
    Column c = base_column();
    c.ne = 1;
    c.tmax = 0;
    c.src[0] = 3; // a source shows in T only from the first step on
    c.c0 = [](double x, double* v) { v[0] = 1 + x; };
    ColumnRun r("t1d-initial", c);
    ASSERT_EQ(r.status, 0);
    const std::pair<const char*, const char*> labels[] = {{"fc.txt", "C(i,s)"},
                                                          {"ft.txt", "T(i,s)"},
                                                          {"fqc.txt", "qc(i,s)"},
                                                          {"fqd.txt", "qd(i,s)"},
                                                          {"fj.txt", "j(i,s)"}};
    for (const auto& [f, label] : labels)
    {
        SCOPED_TRACE(f);
        EXPECT_EQ(th::split_lines(r.dir.read(f)).size(), 5u);
        const auto t = r.table(f);
        ASSERT_EQ(t.size(), 1u);
        EXPECT_EQ(t[0].label, label);
        EXPECT_EQ(t[0].n, 0);
        EXPECT_EQ(t[0].time, 0.0);
    }
    const auto ft = r.table("ft.txt");
    EXPECT_EQ(ft[0].rows[0][0], 0.0);
    EXPECT_EQ(ft[0].rows[1][0], 0.0);
    EXPECT_EQ(r.dir.read("fcount.txt"), " 1 1 \t! Nc, Nc\n");
    EXPECT_EQ(r.dir.read("fx.txt"), " i, x(i)\n 1 0.0\n 2 1.0\n");
}

// ---------------------------------------------------------------- iteration

TEST(Transport1dIteration, MaxitZeroStopsTheFirstStep)
{
    Column c = base_column();
    c.maxit = 0;
    ColumnRun r("t1d-maxit0", c);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.last_log_line(), " *** ABORT: BC/source converge failure. it, Cerrmax =  1 0.0");
    EXPECT_EQ(r.table("fc.txt").size(), 1u); // the initial output only
    EXPECT_EQ(r.dir.read("fcount.txt"), "");
}

// An R inlet changes C from one iteration to the next; with one iteration
// allowed and a tolerance of zero the first step fails with it = maxit + 1.
TEST(Transport1dIteration, NoConvergenceWithinMaxitStops)
{
    Column c = base_column();
    c.v = 1;
    c.first = {'R', {-1, 0, 0}};
    c.maxit = 1;
    c.Ctol = 0;
    ColumnRun r("t1d-noconv", c);
    EXPECT_EQ(r.status, 0);
    const std::string l = r.last_log_line();
    EXPECT_EQ(l.rfind(" *** ABORT: BC/source converge failure. it, Cerrmax =  2 ", 0), 0u) << l;
    const auto v = th::numbers_after(l, "Cerrmax = ");
    ASSERT_EQ(v.size(), 2u);
    EXPECT_GT(v[1], 0.0);
    EXPECT_EQ(r.table("fc.txt").size(), 1u);
    EXPECT_EQ(r.dir.read("fcount.txt"), "");
}

// Without R entries, reaction and memory terms the right-hand side is the
// same in every iteration: the second reproduces the first and every step
// converges; a larger maxit changes nothing.
TEST(Transport1dIteration, FixedRightHandSideConvergesInTwoIterations)
{
    Column c = base_column();
    c.v = 1;
    c.first = {'D', {1, 0, 0}};
    c.Ctol = 1e-9;
    c.maxit = 2;
    ColumnRun a("t1d-two", c);
    c.maxit = 40;
    ColumnRun b("t1d-forty", c);
    ASSERT_EQ(a.status, 0);
    ASSERT_EQ(b.status, 0);
    EXPECT_EQ(a.last_log_line().rfind(" Total time= ", 0), 0u);
    EXPECT_EQ(a.dir.read("fc.txt"), b.dir.read("fc.txt"));
}

// ---------------------------------------------------------------- failures

// The product limit ipar(6) = 2 ends the first solve before it converges.
TEST(Transport1dFailures, SolverFailureIsReportedInTheTraceFile)
{
    Column c = base_column();
    c.ipar6 = 2;
    c.c0 = [](double x, double* v) { v[0] = x; }; // something to solve for
    ColumnRun r("t1d-solver", c);
    EXPECT_EQ(r.status, 0);
    const auto dbg = th::split_lines(r.dir.read("fdbg.txt"));
    ASSERT_EQ(dbg.size(), 5u);
    EXPECT_EQ(dbg[0], " --- MAIN ---");
    EXPECT_EQ(dbg[1], " --- OUT ---");
    EXPECT_EQ(dbg[2], " --- SOLVE ---");
    const auto ipar = th::numbers_after(dbg[3], "ipar = ");
    const auto fpar = th::numbers_after(dbg[4], "fpar = ");
    EXPECT_EQ(dbg[3].rfind(" ipar = ", 0), 0u);
    EXPECT_EQ(dbg[4].rfind(" fpar = ", 0), 0u);
    ASSERT_EQ(ipar.size(), 16u);
    EXPECT_EQ(fpar.size(), 16u);
    EXPECT_EQ(ipar[0], -1); // the product limit
    EXPECT_EQ(ipar[6], 3);  // the products of the first iteration
    EXPECT_NE(r.dir.read("stderr").find("problem in bCGstab"), std::string::npos);
    EXPECT_EQ(r.last_log_line().rfind(" Initialization time= ", 0), 0u);
    EXPECT_EQ(r.dir.read("fcount.txt"), "");
}

// Under the increment tests (ipar(3) < 0) the first iteration cannot stop,
// so a system that it solves, as ILU(0) does a column's tridiagonal matrix
// (its exact LU), goes on to r . r~ = 0. That is no breakdown: the run ends
// normally, with the concentrations of the residual test.
TEST(Transport1dFailures, SystemSolvedInOneIterationIsNoBreakdownUnderIncrementTests)
{
    Column c;
    c.ne = 4;
    c.ipar3 = 1;
    ColumnRun ref("t1d-solved-ref", c);
    ASSERT_EQ(ref.status, 0);
    const auto want = ref.table("fc.txt");
    for (const int ipar3 : {-1, -2})
        for (const int sides : {1, 2, 3})
        {
            SCOPED_TRACE(testing::Message() << "ipar = " << sides << " " << ipar3 << " 0");
            c.ipar2 = sides, c.ipar3 = ipar3;
            ColumnRun r("t1d-solved", c);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err(), "");
            EXPECT_EQ(r.dir.read("fdbg.txt").find("SOLVE"), std::string::npos);
            EXPECT_EQ(r.last_log_line().rfind(" Total time= ", 0), 0u) << r.last_log_line();
            const auto got = r.table("fc.txt");
            ASSERT_EQ(got.size(), want.size());
            for (std::size_t b = 0; b < got.size(); ++b)
                for (std::size_t i = 0; i < got[b].rows.size(); ++i)
                    EXPECT_NEAR(got[b].rows[i][0], want[b].rows[i][0], 1e-9) << "output " << b << ", node " << i + 1;
        }
}

// A file that is missing or holds an item that cannot be read ends the run
// with a line on stderr that names the file (and the line), status not 0.
TEST(Transport1dFailures, InputErrorsNameTheFileAndLine)
{
    struct Case
    {
        const char* name;
        std::function<void(deck::Deck&)> spoil;
        const char* expect;
    };
    const Case cases[] = {
        {"missing V.txt", [](deck::Deck& d) { d.erase("V.txt"); }, "V.txt"},
        {"missing finp.txt", [](deck::Deck& d) { d.erase("finp.txt"); }, "finp.txt"},
        {"letter in nodes.txt", [](deck::Deck& d) { d["nodes.txt"] = " 1 0 0\n 2 0.5 0\n 3 x 0\n"; },
         "nodes.txt, line 3"},
        {"short BCs.txt", [](deck::Deck& d) { d["BCs.txt"] = " 1 1 D 1\n"; }, "BCs.txt"},
        {"real for an integer", [](deck::Deck& d) { d["elements.txt"] = " 1 1 2 1\n 2 2 3.5 1\n"; },
         "elements.txt, line 2"},
        {"materials.txt needed",
         [](deck::Deck& d)
         {
             d["finp.txt"].replace(d["finp.txt"].find(" 0\n"), 3, " 1\n"); // Np = 1
         },
         "materials.txt"},
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.name);
        Column c = base_column();
        c.ne = 2;
        deck::Deck d = deck::column_deck(c);
        k.spoil(d);
        ColumnRun r("t1d-io", d, 3);
        EXPECT_NE(r.status, 0);
        const std::string err = r.dir.read("stderr");
        EXPECT_NE(err.find(k.expect), std::string::npos) << err;
        EXPECT_TRUE(r.aborts().empty());
    }
}

// Sizes that cannot be held stop with a clear abort line, never a crash.
TEST(Transport1dFailures, OversizedOrIllegalSizesAreRefused)
{
    struct Case
    {
        const char* header; // records 1 and 2 of finp.txt
        const char* expect;
    };
    const Case cases[] = {
        {" 10 300000000 2 1 0\n 2 2 1\n", " *** ABORT: size too large for 32-bit integers, ldw =  2400000000"},
        {" 800000000 11 2 1 0\n 2 2 1\n", " *** ABORT: array ie too large for 32-bit positions, size =  2400000000"},
        {" 10 11 2 1 0\n 2147483647 2 1\n", " *** ABORT: size too large for 32-bit integers, Nd + 1 =  2147483648"},
        {" 10 11 2 1 2147483647\n 2 2 1\n", " *** ABORT: size too large for 32-bit integers, Np + 1 =  2147483648"},
        {" 10 11 2 1 0\n 300000000 2 1\n",
         " *** ABORT: array nodemat too large for 32-bit positions, size =  3300000011"},
        {" 10 11 2 1 0\n 2 2 4\n", " *** ABORT: illegal Ne, Nn, Nb, Nm, Np, Nd, Ng or Ns"},
        {" 10 11 2 1 -1\n 2 2 1\n", " *** ABORT: illegal Ne, Nn, Nb, Nm, Np, Nd, Ng or Ns"},
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.header);
        Column c = base_column();
        deck::Deck d = deck::column_deck(c);
        std::string& f = d["finp.txt"];
        const auto second = f.find('\n', f.find('\n') + 1);
        f = k.header + f.substr(second + 1);
        ColumnRun r("t1d-sizes", d, 11);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.last_log_line(), k.expect);
        EXPECT_EQ(r.aborts().size(), 1u);
        EXPECT_EQ(r.dir.read("fdbg.txt"), " --- MAIN ---\n");
    }
}

// ---------------------------------------------------------------- validation

// One deck with a fault for every check but Kappa < 0 (which excludes the
// Kappa > 0 check): every message in order, then the count; fx.txt is
// complete all the same.
TEST(Transport1dValidation, EveryFaultIsListedInOrderWithTheCount)
{
    Column c = base_column();
    c.ne = 4;
    c.por = 0;     // 1
    c.Sx = 0;      // 2
    c.Kappa = 0.5; // 4 (Ns = 1)
    c.dt = -1;     // 5, and Nt = -10 for 6
    c.tmax = 10;
    c.Ng = 3;      // 7
    c.theta = 1.5; // 8
    c.fpar1 = 0;   // 9
    c.ipar2 = 4;   // 10
    c.ipar3 = 3;   // 11
    c.De = {0.1, -1, 0.1, -0.5};
    c.materials = {{1, {{0.5, 0}}}, {0, {{1, -2}}}}; // material 1 is sound: a rate of 0 is admitted
    deck::Deck d = deck::column_deck(c);
    d["elements.txt"] = " 1 1 2 1\n 2 2 9 1\n 3 3 4 3\n 4 4 5 1\n";
    d["BCs.txt"] = " 3 7 d 1\n 2 4 R 0\n";
    ColumnRun r("t1d-faults", d, 5);
    EXPECT_EQ(r.status, 0);
    const std::vector<std::string> expect = {
        th::msg::por,
        th::msg::Sx_tc,
        th::msg::Kappa_Ns,
        th::msg::dt,
        th::msg::Nt,
        th::msg::Ng,
        th::msg::theta,
        th::msg::fpar,
        th::msg::ipar2,
        th::msg::ipar3,
        th::msg::element(2, {2, 9, 1}),
        th::msg::element(3, {3, 4, 3}),
        th::msg::D(2),
        th::msg::D(4),
        th::msg::par(2, 0),
        th::msg::par(2, 1),
        th::msg::BCe,
        th::msg::BCi,
        th::msg::BCtype(1, 'd'),
        th::msg::ierror(19),
    };
    EXPECT_EQ(r.aborts(), expect);
    EXPECT_EQ(th::squash(r.last_log_line()), expect.back());
    const auto fx = th::split_lines(r.dir.read("fx.txt"));
    ASSERT_EQ(fx.size(), 6u);
    EXPECT_EQ(fx[0], " i, x(i)");
    EXPECT_EQ(fx[5], " 5 1.0");
    EXPECT_EQ(r.dir.read("fdbg.txt"), " --- MAIN ---\n");
    // the diagnostics skip element 2, whose node 9 does not exist
    EXPECT_EQ(th::lines_starting(r.log(), "maximum advection").size(), 1u);
}

TEST(Transport1dValidation, NegativeKappaAndSingleFaults)
{
    struct Case
    {
        const char* name;
        std::function<void(Column&)> spoil;
        std::vector<std::string> expect;
    };
    const Case cases[] = {
        {"Kappa < 0", [](Column& c) { c.Kappa = -1; }, {th::msg::Kappa, th::msg::ierror(1)}},
        {"porosity above 1", [](Column& c) { c.por = 1.0000001; }, {th::msg::por, th::msg::ierror(1)}},
        {"memory weight 0",
         [](Column& c) {
             c.materials = {{1, {{0, 1}}}};
         },
         {th::msg::par(1, 1), th::msg::ierror(1)}},
        {"dto 0", [](Column& c) { c.dto = 0; }, {th::msg::dt, th::msg::ierror(1)}},
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.name);
        Column c = base_column();
        k.spoil(c);
        ColumnRun r("t1d-fault", c);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.aborts(), k.expect);
    }
}

// The accepted edges of the ranges run to the end.
TEST(Transport1dValidation, EdgesOfTheRangesAreAccepted)
{
    Column c = base_column();
    c.por = 1;
    c.theta = 1;
    c.ipar2 = 0;
    c.ipar3 = -2;
    c.tmax = 0.2;
    ColumnRun a("t1d-edges", c);
    EXPECT_EQ(a.status, 0);
    EXPECT_TRUE(a.aborts().empty()) << a.log();
    c.theta = 0;
    c.ipar3 = 2;
    c.Ns = 3;
    c.Kappa = 0; // Kappa = 0 with any Ns
    ColumnRun b("t1d-edges0", c);
    EXPECT_TRUE(b.aborts().empty()) << b.log();
}

// A node that no element uses has no mean velocity and no memory weights:
// it is refused after the node-to-material table is built.
TEST(Transport1dValidation, NodeOfNoElementIsRefused)
{
    Column c = base_column();
    c.ne = 3;
    deck::Deck d = deck::column_deck(c);
    d["finp.txt"].replace(0, d["finp.txt"].find('\n'), " 2 4 2 1 0"); // Ne = 2: node 4 is left over
    d["BCs.txt"] = " 1 1 N 0\n 2 2 N 0\n";
    ColumnRun r("t1d-unused", d, 4);
    EXPECT_EQ(r.status, 0);
    const std::vector<std::string> expect = {"*** ABORT: node belongs to no element, n = 4", th::msg::ierror(1)};
    EXPECT_EQ(r.aborts(), expect);
    EXPECT_EQ(r.dir.read("fdbg.txt"), " --- MAIN ---\n");
}

// More elements at a node than the table's capacity Nd.
TEST(Transport1dValidation, NodeMaterialOverflowIsListed)
{
    Column c = base_column();
    c.ne = 3;
    c.Nd = 1;
    ColumnRun r("t1d-overflow", c);
    const std::vector<std::string> expect = {"*** ABORT: nmat overflow at n= 2", "*** ABORT: nmat overflow at n= 3",
                                             th::msg::ierror(2)};
    EXPECT_EQ(r.aborts(), expect);
}

// ---------------------------------------------------------------- assembly faults

TEST(Transport1dAssembly, NonPositiveJacobianStopsAtTheFirstSuchElement)
{
    struct Case
    {
        const char* name;
        std::vector<double> x;
        std::string msg; // the start of both messages
        double J;
    };
    const Case cases[] = {
        {"reversed", {0, 0.5, 0.25, 0.2, 2}, "*** ABORT: Jac(g1,1) <= 0, e, g1, 1, Jac(g1,1) = 2 ", -0.125},
        {"zero length", {0, 0.5, 0.5, 0.4, 2}, "*** ABORT: Jac(g1,1) <= 0, e, g1, 1, Jac(g1,1) = 2 ", 0.0},
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.name);
        Column c = base_column();
        c.ne = 4;
        c.x = k.x;
        ColumnRun r("t1d-jac", c);
        EXPECT_EQ(r.status, 0);
        const auto a = r.aborts();
        ASSERT_EQ(a.size(), 3u); // element 3 is as bad, but the run stops at element 2
        for (int g = 1; g <= 2; ++g)
        {
            EXPECT_EQ(a[g - 1].rfind(k.msg + std::to_string(g) + " 1 ", 0), 0u) << a[g - 1];
            const auto v = th::numbers_after(a[g - 1], "Jac(g1,1) = ");
            ASSERT_EQ(v.size(), 4u);
            EXPECT_EQ(v[3], k.J);
        }
        EXPECT_EQ(a[2], th::msg::ierror(2));
    }
}

// Elements joining every pair of four nodes couple 16 pairs, more than 3 Nn
// = 12: the fifth element's first new pair stops the run.
TEST(Transport1dAssembly, MatrixCapacityAbort)
{
    Column c = base_column();
    c.ne = 3;
    c.Nd = 3;
    deck::Deck d = deck::column_deck(c);
    d["finp.txt"].replace(0, d["finp.txt"].find('\n'), " 6 4 2 1 0");
    d["elements.txt"] = " 1 1 2 1\n 2 1 3 1\n 3 1 4 1\n 4 2 3 1\n 5 2 4 1\n 6 3 4 1\n";
    d["V.txt"] = " 1 0\n 2 0\n 3 0\n 4 0\n 5 0\n 6 0\n";
    d["D.txt"] = " 1 1\n 2 1\n 3 1\n 4 1\n 5 1\n 6 1\n";
    d["source.txt"] = " 1 1 0 0\n 2 1 0 0\n 3 1 0 0\n 4 1 0 0\n 5 1 0 0\n 6 1 0 0\n";
    d["nodes.txt"] = " 1 0 0\n 2 1 0\n 3 2 0\n 4 3 0\n";
    ColumnRun r("t1d-capacity", d, 4);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.last_log_line(), " ABORT: last+1 .gt. NnNd");
    EXPECT_EQ(r.aborts(), std::vector<std::string>{"ABORT: last+1 .gt. NnNd"}); // the only abort line
    EXPECT_EQ(r.dir.read("fdbg.txt"), " --- MAIN ---\n");
}

// ---------------------------------------------------------------- boundary ends and balances

// Tables of a run with an output after every step.
struct Series
{
    std::vector<double> x;
    std::vector<th::Block> fc, ft;
};

Series series(const ColumnRun& r)
{
    Series s;
    s.x = read_fx(r.dir.read("fx.txt"));
    s.fc = r.table("fc.txt");
    s.ft = r.table("ft.txt");
    return s;
}

// Implicit steps (theta = 1) of a column with an R inlet, g = u C_in with
// the outward velocity u = -v, and an N outlet with g = 0. The storage of
// every step changes by dt (v C_in - v c_out): the inlet brings in v C_in per
// unit time, the outlet lets v c leave by advection. The tables of every
// step close that balance to the iteration tolerance; the front has broken
// through, so both terms count.
TEST(Transport1dBoundary, FluxInletAndFreeOutletBalanceTheStorage)
{
    Column c;
    c.ne = 20;
    c.L = 1;
    c.v = 0.5;
    c.por = 0.5; // pore velocity 1
    c.D = 0.05;
    c.theta = 1;
    c.dt = 0.01; // the lagged inlet term converges when h/(3 dt) is not small beside v
    c.tmax = 1.2;
    c.dto = 0.01;
    c.Ctol = 1e-13;
    c.maxit = 200;
    c.first = {'R', {-1 * 2.0, 0, 0}}; // C_in = 2
    c.last = {'N', {0, 0, 0}};
    ColumnRun r("t1d-balance", c);
    ASSERT_EQ(r.status, 0);
    const Series s = series(r);
    ASSERT_EQ(s.fc.size(), 121u);
    const double v = 1, Cin = 2, dt = 0.01;
    const int last = c.ne;
    double expected = mass(s.fc[0], s.x, 0);
    for (std::size_t n = 1; n < s.fc.size(); ++n)
    {
        SCOPED_TRACE("step " + std::to_string(n));
        const double cout = s.fc[n].rows[last][0];
        expected += dt * (v * Cin - v * cout);
        EXPECT_NEAR(mass(s.fc[n], s.x, 0), expected, 1e-10);
        // the terms of the right-hand side: g - u c at the inlet, nothing at the outlet
        EXPECT_NEAR(s.ft[n].rows[0][0], -v * Cin + v * s.fc[n].rows[0][0], 1e-10);
        EXPECT_EQ(s.ft[n].rows[last][0], 0.0);
    }
    EXPECT_GT(s.fc.back().rows[last][0], 0.5) << "the front has reached the outlet";
    EXPECT_NEAR(s.fc.back().rows[0][0], Cin, 0.05);
}

// R at both ends with g = 0 closes the column: what advection carries to
// the outlet the outflow term takes away and nothing comes in, so the
// storage of each species stays as it was; with the memory model the same
// holds for the effective concentration that the fluxes carry.
struct ClosedCase
{
    const char* name;
    std::vector<deck::Material1d> materials;
    double Kappa;
};

Column closed_column(const ClosedCase& k)
{
    Column c;
    c.ne = 40;
    c.L = 2;
    c.Ns = 3;
    c.v = 0.2;
    c.D = 0.1; // the flow piles solute against the outlet as e^(v x/D): kept mild so no value runs out
    c.theta = 1;
    c.dt = 0.01;
    c.tmax = 0.5;
    c.dto = 0.01;
    c.Ctol = 1e-13;
    c.maxit = 300;
    c.Kappa = k.Kappa;
    c.tc = 2;
    c.materials = k.materials;
    c.first = {'R', {0, 0, 0}};
    c.last = {'R', {0, 0, 0}};
    c.c0 = [](double x, double* v)
    {
        v[0] = 1 + std::exp(-20 * (x - 0.6) * (x - 0.6));
        v[1] = 0.5 + 0.5 * std::exp(-20 * (x - 1.0) * (x - 1.0));
        v[2] = 0.1;
    };
    return c;
}

TEST(Transport1dBoundary, ClosedColumnConservesMassWithMemoryAndReaction)
{
    const std::vector<deck::Material1d> memory = {{0.6, {{0.3, 2.0}, {0.1, 0.0}}}};
    const ClosedCase cases[] = {
        {"transport alone", {}, 0},
        {"memory model", memory, 0},
        {"reaction", {}, 0.8},
        {"memory model and reaction", memory, 0.8},
    };
    std::vector<double> finals;
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.name);
        ColumnRun r("t1d-closed", closed_column(k));
        ASSERT_EQ(r.status, 0) << r.log();
        ASSERT_TRUE(r.aborts().empty()) << r.log();
        const Series s = series(r);
        ASSERT_EQ(s.fc.size(), 51u);
        const double m1 = mass(s.fc[0], s.x, 0), m2 = mass(s.fc[0], s.x, 1), m3 = mass(s.fc[0], s.x, 2);
        for (std::size_t n = 1; n < s.fc.size(); ++n)
        {
            SCOPED_TRACE("step " + std::to_string(n));
            const th::Block& b = s.fc[n];
            // species 1 and 2 give to species 3 what they lose
            EXPECT_NEAR(mass(b, s.x, 0) + mass(b, s.x, 2), m1 + m3, 1e-10);
            EXPECT_NEAR(mass(b, s.x, 1) + mass(b, s.x, 2), m2 + m3, 1e-10);
            if (k.Kappa == 0)
            {
                EXPECT_NEAR(mass(b, s.x, 2), m3, 1e-10);
            }
            for (const auto& row : b.rows)
                for (double v : row)
                    ASSERT_GT(v, 0.0) << "a clipped value would break the balance";
        }
        const double made = mass(s.fc.back(), s.x, 2) - m3;
        if (k.Kappa > 0)
        {
            EXPECT_GT(made, 0.05);
        }
        finals.push_back(s.fc.back().rows[20][0]);
    }
    // the memory model and the reaction change the outcome
    EXPECT_GT(std::fabs(finals[1] - finals[0]), 1e-3);
    EXPECT_GT(std::fabs(finals[2] - finals[0]), 1e-3);
    EXPECT_GT(std::fabs(finals[3] - finals[2]), 1e-3);
}

// Uniform C1 = C2 = c0 in a column without flux: C1 C2 reacts to C3 at
// rate Kappa C1 C2 everywhere, and the implicit steps give exactly
// c' + dt Kappa c'^2 = c at every node.
TEST(Transport1dReaction, UniformReactionFollowsTheImplicitRecursion)
{
    Column c = base_column();
    c.Ns = 3;
    c.Kappa = 2;
    c.theta = 1;
    c.dt = 0.1;
    c.tmax = 1;
    c.Ctol = 1e-14;
    c.maxit = 200;
    c.fpar1 = 1e-15;
    c.c0 = [](double, double* v)
    {
        v[0] = 1.5;
        v[1] = 1.5;
        v[2] = 0;
    };
    ColumnRun r("t1d-reaction", c);
    ASSERT_EQ(r.status, 0);
    const auto fc = r.table("fc.txt");
    ASSERT_EQ(fc.size(), 11u);
    double cn = 1.5;
    for (std::size_t n = 1; n < fc.size(); ++n)
    {
        cn = (-1 + std::sqrt(1 + 4 * c.dt * c.Kappa * cn)) / (2 * c.dt * c.Kappa);
        for (const auto& row : fc[n].rows)
        {
            EXPECT_NEAR(row[0], cn, 1e-12);
            EXPECT_NEAR(row[1], cn, 1e-12);
            EXPECT_NEAR(row[2], 1.5 - cn, 1e-12);
        }
    }
}

// The same with the memory model on: the reaction acts through its memory
// terms, the total reaction vector w = wfac r + sum_p rmem_p scaled by 1/tc,
// with r = C1 C2. Each step solves c' = c - dt (Kappa/tc) w(c'), where the
// memory terms of one step are rmem_p' = wo_p r + wn_p r' + e^(-alpha dt) rmem_p
// with the start and end weights of the term over the step.
TEST(Transport1dReaction, UniformReactionThroughTheMemoryTerms)
{
    const double w0 = 0.5, beta = 0.4, alpha = 1.5, Kappa = 1.2, tc = 2, dt = 0.1;
    Column c = base_column();
    c.Ns = 3;
    c.Kappa = Kappa;
    c.tc = tc;
    c.theta = 1;
    c.dt = dt;
    c.tmax = 1;
    c.Ctol = 1e-14;
    c.maxit = 200;
    c.fpar1 = 1e-15;
    c.materials = {{w0, {{beta, alpha}}}};
    c.c0 = [](double, double* v)
    {
        v[0] = 1.0;
        v[1] = 1.0;
        v[2] = 0.2;
    };
    ColumnRun r("t1d-reaction-memory", c);
    ASSERT_EQ(r.status, 0);
    const auto fc = r.table("fc.txt");
    ASSERT_EQ(fc.size(), 11u);
    const double d = beta * std::exp(-alpha * dt);
    const double wo = (beta - (1 + alpha * dt) * d) / (alpha * alpha * dt);
    const double wn = ((alpha * dt - 1) * beta + d) / (alpha * alpha * dt);
    const double decay = d / beta;
    double cn = 1.0, rm = 0; // the memory term starts at 0
    for (std::size_t n = 1; n < fc.size(); ++n)
    {
        const double r0 = cn * cn;
        auto residual = [&](double x)
        { return x - cn + dt * Kappa / tc * (w0 * x * x + wo * r0 + wn * x * x + decay * rm); };
        double x = cn;
        for (int k = 0; k < 50; ++k) // Newton on a scalar quadratic
            x -= residual(x) / (1 + dt * Kappa / tc * 2 * x * (w0 + wn));
        rm = wo * r0 + wn * x * x + decay * rm;
        cn = x;
        for (const auto& row : fc[n].rows)
        {
            EXPECT_NEAR(row[0], cn, 1e-12);
            EXPECT_NEAR(row[1], cn, 1e-12);
            EXPECT_NEAR(row[2], 0.2 + 1.0 - cn, 1e-12);
        }
    }
    EXPECT_LT(cn, 0.9);
}

// A memory term of rate 0, which the checks admit, takes the limits of its
// step weights (beta dt / 2 each, no decay); a rate of 1e-12 gives the same
// run to rounding, and the run is finite.
TEST(Transport1dMemory, ZeroRateTermTakesTheLimit)
{
    auto run = [](double alpha)
    {
        Column c;
        c.ne = 20;
        c.v = 1;
        c.D = 0.02;
        c.theta = 0.5;
        c.dt = 0.01;
        c.tmax = 0.4;
        c.dto = 0.4;
        c.Ctol = 1e-13;
        c.maxit = 300;
        c.materials = {{0.7, {{0.5, 3.0}, {0.2, alpha}}}};
        c.first = {'R', {-1, 0, 0}};
        c.last = {'N', {0, 0, 0}};
        ColumnRun r("t1d-rate0", c);
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.aborts().empty()) << r.log();
        const auto fc = r.table("fc.txt");
        EXPECT_EQ(fc.size(), 2u);
        return fc.empty() ? std::vector<std::vector<double>>{} : fc.back().rows;
    };
    const auto a = run(0.0), b = run(1e-12);
    ASSERT_EQ(a.size(), 21u);
    ASSERT_EQ(b.size(), 21u);
    for (std::size_t i = 0; i < a.size(); ++i)
    {
        ASSERT_TRUE(std::isfinite(a[i][0]));
        EXPECT_NEAR(a[i][0], b[i][0], 1e-12 * (1 + std::fabs(a[i][0])));
    }
    EXPECT_GT(a[1][0], 0.01);
}

// Start and end weights of a memory term (weight beta, rate alpha) over a
// step of length dt: the integrals of beta e^(-alpha (dt - tau)) times
// (1 - tau/dt) and tau/dt, evaluated in long double.
void step_weights(double beta, double alpha, double dt, double& wo, double& wn)
{
    const long double a = alpha, h = dt, b = beta, d = b * std::exp(-a * h);
    wo = static_cast<double>((b - (1 + a * h) * d) / (a * a * h));
    wn = static_cast<double>(((a * h - 1) * b + d) / (a * a * h));
}

// With the memory model on, the flux inlet brings in v C_in per unit time
// and the free outlet lets v ceff leave, ceff = wfac C + sum_p cmem_p the
// effective concentration that the fluxes carry. The column starts at C = 1,
// so its outlet, which the front does not reach, keeps C = 1 and ceff there
// follows the memory recursion cmem_p' = wo_p + wn_p + e^(-alpha_p dt) cmem_p.
// Every implicit step changes the storage by dt v (C_in - ceff_out).
TEST(Transport1dMemory, FluxInletAndOutletBalanceWithTheMemoryModel)
{
    const double w0 = 0.5, v = 1, Cin = 2, dt = 0.01;
    const deck::MemoryTerm terms[2] = {{0.3, 1.0}, {0.2, 4.0}};
    Column c;
    c.ne = 80;
    c.L = 4;
    c.v = v;
    c.D = 0.1; // h = 0.05: element Peclet number 0.25, no upwinding and no undershoot to clip
    c.theta = 1;
    c.dt = dt;
    c.tmax = 1;
    c.dto = dt;
    c.Ctol = 1e-13;
    c.maxit = 300;
    c.materials = {{w0, {terms[0], terms[1]}}};
    c.first = {'R', {-v * Cin, 0, 0}};
    c.c0 = [](double, double* x) { x[0] = 1; };
    ColumnRun r("t1d-memory-inlet", c);
    ASSERT_EQ(r.status, 0) << r.log();
    const Series s = series(r);
    ASSERT_EQ(s.fc.size(), 101u);
    double cmem[2] = {0, 0}, expected = mass(s.fc[0], s.x, 0);
    for (std::size_t n = 1; n < s.fc.size(); ++n)
    {
        SCOPED_TRACE("step " + std::to_string(n));
        double ceff = w0;
        for (int p = 0; p < 2; ++p)
        {
            double wo, wn;
            step_weights(terms[p].beta, terms[p].alpha, dt, wo, wn);
            cmem[p] = wo + wn + std::exp(-terms[p].alpha * dt) * cmem[p];
            ceff += cmem[p];
        }
        expected += dt * v * (Cin - ceff);
        EXPECT_NEAR(mass(s.fc[n], s.x, 0), expected, 1e-10);
        EXPECT_NEAR(s.fc[n].rows[80][0], 1.0, 1e-12) << "the outlet must not see the front";
    }
    EXPECT_GT(s.fc.back().rows[2][0], 1.2);
}

// Entries at a node that two elements share: an R entry at the second end of
// element 1 takes node 2, the outward normal +1 and the mean velocity of
// elements 1 and 2; a D entry at the first end of element 3 prescribes node 3
// alone.
TEST(Transport1dBoundary, EntriesAtASharedNodeUseTheMeanVelocity)
{
    Column c = base_column();
    c.ne = 4;
    c.ve = {0.1, 0.3, 0.2, 0.2};
    c.D = 0.02;
    c.tmax = 0.3;
    c.Ctol = 1e-13;
    c.c0 = [](double, double* v) { v[0] = 2; };
    deck::Deck d = deck::column_deck(c);
    d["finp.txt"].replace(0, d["finp.txt"].find('\n'), " 4 5 3 1 0"); // Nb = 3
    d["BCs.txt"] = " 1 1 N 0\n 2 1 R 0.5\n 1 3 D 5\n";
    ColumnRun r("t1d-shared", d, 5);
    ASSERT_EQ(r.status, 0) << r.log();
    const auto fc = r.table("fc.txt"), ft = r.table("ft.txt");
    ASSERT_EQ(fc.size(), 4u);
    EXPECT_EQ(fc[0].rows[2][0], 5.0); // imposed before the initial output
    for (std::size_t n = 1; n < fc.size(); ++n)
    {
        SCOPED_TRACE("step " + std::to_string(n));
        const double u = +1 * (0.1 + 0.3) / 2;
        EXPECT_NEAR(ft[n].rows[1][0], 0.5 - u * fc[n].rows[1][0], 1e-12);
        EXPECT_EQ(fc[n].rows[2][0], 5.0);
        EXPECT_NE(fc[n].rows[1][0], 5.0);
        EXPECT_NE(fc[n].rows[3][0], 5.0);
        EXPECT_EQ(ft[n].rows[2][0], 0.0);
    }
}

// N entries add Sx g at their node in every iteration (Sx = 2 here), at
// either end, on top of the source; a source alone shows as -M f.
TEST(Transport1dBoundary, PrescribedFluxAddsSxTimesG)
{
    Column c = base_column();
    c.ne = 4;
    c.Sx = 2;
    c.first = {'N', {3, 0, 0}};
    c.last = {'N', {-1.5, 0, 0}};
    c.src[0] = 0.25;
    c.tmax = 0.2;
    ColumnRun r("t1d-nflux", c);
    ASSERT_EQ(r.status, 0);
    const auto ft = r.table("ft.txt");
    ASSERT_EQ(ft.size(), 3u);
    const double h = 0.25, Sx = 2, f = 0.25;
    for (std::size_t n = 1; n < ft.size(); ++n)
    {
        // -M f: the trapezoid weights Sx h/2 at the ends, Sx h inside
        EXPECT_NEAR(ft[n].rows[0][0], -Sx * h / 2 * f + Sx * 3, 1e-13);
        EXPECT_NEAR(ft[n].rows[2][0], -Sx * h * f, 1e-13);
        EXPECT_NEAR(ft[n].rows[4][0], -Sx * h / 2 * f + Sx * -1.5, 1e-13);
    }
}

} // namespace
