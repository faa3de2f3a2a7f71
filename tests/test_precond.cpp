// Preconditioned solves: ILU(0) against elimination restricted to the
// pattern, the solve driver serving every request of the solver, and the
// three programs with each kind and side of preconditioning on
// heterogeneous decks.
#include "femkit/ilu.h"
#include "femkit/solve.h"
#include "tools/deck_transport1d.h"
#include "tools/deck_transport2d.h"
#include "tools/deckgen.h"

#include "support/filediff.h"
#include "support/run.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{

using Dense = std::vector<std::vector<double>>;

// The CSR matrix of the nonzeros and the diagonal of a, each row stored in
// descending column order (the assembled rows are unsorted too).
fk::Csr csr_of(const Dense& a)
{
    const int n = static_cast<int>(a.size());
    auto p = std::make_shared<fk::Pattern>("test matrix", n, n * n);
    std::vector<double> v;
    int k = 0;
    for (int i = 1; i <= n; ++i)
    {
        p->ia(i) = k + 1;
        for (int j = n; j >= 1; --j)
            if (a[i - 1][j - 1] != 0 || i == j)
            {
                p->ja(++k) = j;
                v.push_back(a[i - 1][j - 1]);
            }
    }
    p->ia(n + 1) = k + 1;
    p->last = k;
    fk::Csr A("test matrix", p);
    for (int q = 1; q <= k; ++q)
        A.a(q) = v[static_cast<std::size_t>(q - 1)];
    return A;
}

// Gaussian elimination that keeps only the entries of the pattern of a:
// l(i,k) = a(i,k) / u(k,k) below the diagonal, U on and above it.
Dense eliminate_on_pattern(Dense a)
{
    const std::size_t n = a.size();
    Dense in = a;
    for (std::size_t k = 0; k < n; ++k)
        for (std::size_t i = k + 1; i < n; ++i)
        {
            if (in[i][k] == 0)
                continue;
            a[i][k] /= a[k][k];
            for (std::size_t j = k + 1; j < n; ++j)
                if (in[i][j] != 0 || i == j)
                    a[i][j] -= a[i][k] * a[k][j];
        }
    return a;
}

// The 9-point pattern of an m x m grid of nodes with a nonsymmetric
// diagonally dominant matrix on it (a Q1 mesh's pattern).
Dense nine_point(int m)
{
    const int n = m * m;
    Dense a(static_cast<std::size_t>(n), std::vector<double>(static_cast<std::size_t>(n), 0.0));
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
        {
            const int dx = i % m - j % m, dy = i / m - j / m;
            if (std::abs(dx) <= 1 && std::abs(dy) <= 1 && i != j)
                a[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] = -1.0 - 0.1 * dx + 0.05 * dy;
        }
    for (int i = 0; i < n; ++i)
        a[static_cast<std::size_t>(i)][static_cast<std::size_t>(i)] = 9.0 + 0.1 * i;
    return a;
}

Dense tridiagonal(int n)
{
    Dense a(static_cast<std::size_t>(n), std::vector<double>(static_cast<std::size_t>(n), 0.0));
    for (int i = 0; i < n; ++i)
    {
        const auto u = static_cast<std::size_t>(i);
        a[u][u] = 3.0 + 0.1 * i;
        if (i > 0)
            a[u][u - 1] = -1.0;
        if (i + 1 < n)
            a[u][u + 1] = -1.5;
    }
    return a;
}

} // namespace

// Every stored entry of the factors is the elimination's on the pattern,
// where ILU(0) drops the fill (the 9-point grid) and where it drops none
// (a tridiagonal matrix: the full LU, so L U x = A x exactly).
TEST(Ilu0, EqualsEliminationRestrictedToThePattern)
{
    for (const Dense& a : {nine_point(4), tridiagonal(7)})
    {
        const int n = static_cast<int>(a.size());
        SCOPED_TRACE("order " + std::to_string(n));
        const fk::Csr A = csr_of(a);
        fk::Ilu0 f;
        fk::ilu0_pattern(n, A, f);
        double pivot = 0;
        ASSERT_EQ(fk::ilu0_factor(f, pivot), 0);
        const Dense want = eliminate_on_pattern(a);
        auto expect_entry = [&](int i, int j, double v)
        {
            const double w = want[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(j - 1)];
            EXPECT_NEAR(v, w, 1e-14 * (1 + std::fabs(w))) << i << ", " << j;
        };
        // each factor's rows in the order of its solve, each row once and
        // ascending: L left of the diagonal, U right of it
        int stored = n; // the pivots
        std::vector<int> lseen(static_cast<std::size_t>(n) + 1), useen = lseen;
        for (int p = 1; p <= n; ++p)
        {
            const int i = f.lrow(p);
            ++lseen[static_cast<std::size_t>(i)];
            int before = 0;
            for (int k = f.lia(p); k < f.lia(p + 1); ++k, ++stored)
            {
                EXPECT_LT(before, f.lja(k)) << "row " << i << " not sorted";
                before = f.lja(k);
                expect_entry(i, f.lja(k), f.lv(k));
            }
            EXPECT_LT(before, i);
        }
        for (int p = 1; p <= n; ++p)
        {
            const int i = f.urow(p);
            ++useen[static_cast<std::size_t>(i)];
            expect_entry(i, i, 1 / f.dinv(p));
            int before = i;
            for (int k = f.uia(p); k < f.uia(p + 1); ++k, ++stored)
            {
                EXPECT_LT(before, f.uja(k)) << "row " << i << " not sorted";
                before = f.uja(k);
                expect_entry(i, f.uja(k), f.uv(k));
            }
        }
        for (int i = 1; i <= n; ++i)
            EXPECT_TRUE(lseen[static_cast<std::size_t>(i)] == 1 && useen[static_cast<std::size_t>(i)] == 1) << i;
        EXPECT_EQ(stored, A.nnz()); // the factors keep A's pattern
    }
    // on the tridiagonal matrix the two solves invert A: x = U^-1 L^-1 (A x)
    const Dense a = tridiagonal(7);
    const fk::Csr A = csr_of(a);
    fk::Ilu0 f;
    fk::ilu0_pattern(7, A, f);
    double pivot = 0;
    ASSERT_EQ(fk::ilu0_factor(f, pivot), 0);
    fk::RVec x("x", {7}), y("y", {7});
    for (int i = 1; i <= 7; ++i)
        x(i) = std::sin(i);
    fk::csr_matvec(7, x, y, A);
    fk::ilu0_lower(f, y, y);
    fk::ilu0_upper(f, y, y);
    for (int i = 1; i <= 7; ++i)
        EXPECT_NEAR(y(i), x(i), 1e-14);
}

// The solves take the rows in their own order (chunks by levels, runs of
// rows without columns): on a grid with a few rows out of place, in place and
// not, each gives what the solve row by row in the order of the rows gives,
// bit for bit.
TEST(Ilu0, SolvesInTheirOrderAreTheSolvesRowByRow)
{
    const int m = 40;
    Dense a = nine_point(m);
    const int n = static_cast<int>(a.size());
    for (int i : {100, 555, 1200})
        for (int j : {i + 3, i + 350})
            if (j <= n)
                a[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(j - 1)] =
                    a[static_cast<std::size_t>(j - 1)][static_cast<std::size_t>(i - 1)] = -0.01;
    const fk::Csr A = csr_of(a);
    fk::Ilu0 f;
    fk::ilu0_pattern(n, A, f);
    double pivot = 0;
    ASSERT_EQ(fk::ilu0_factor(f, pivot), 0);
    ASSERT_FALSE(f.lruns.runs.empty());
    ASSERT_FALSE(f.uruns.runs.empty());
    // the slot of each row, and the solves row by row, ascending and descending
    std::vector<int> lslot(static_cast<std::size_t>(n) + 1), uslot = lslot;
    bool reordered = false;
    for (int p = 1; p <= n; ++p)
    {
        lslot[static_cast<std::size_t>(f.lrow(p))] = p;
        uslot[static_cast<std::size_t>(f.urow(p))] = p;
        reordered = reordered || f.urow(p) != n + 1 - p;
    }
    EXPECT_TRUE(reordered);
    std::vector<double> x(static_cast<std::size_t>(n));
    for (int i = 1; i <= n; ++i)
        x[static_cast<std::size_t>(i - 1)] = std::sin(0.37 * i) + (i % 17 == 0 ? 1e-300 : 0.0);
    std::vector<double> want = x;
    for (int i = 1; i <= n; ++i)
    {
        const int p = lslot[static_cast<std::size_t>(i)];
        double s = want[static_cast<std::size_t>(i - 1)];
        for (int k = f.lia(p); k < f.lia(p + 1); ++k)
            s -= f.lv(k) * want[static_cast<std::size_t>(f.lja(k) - 1)];
        want[static_cast<std::size_t>(i - 1)] = s;
    }
    const std::vector<double> want_lower = want;
    for (int i = n; i >= 1; --i)
    {
        const int p = uslot[static_cast<std::size_t>(i)];
        double s = want[static_cast<std::size_t>(i - 1)];
        for (int k = f.uia(p); k < f.uia(p + 1); ++k)
            s -= f.uv(k) * want[static_cast<std::size_t>(f.uja(k) - 1)];
        want[static_cast<std::size_t>(i - 1)] = s * f.dinv(p);
    }
    auto vec = [&](std::vector<double>& v) { return fk::Vec(v.data(), {1}, {n}); };
    std::vector<double> y(static_cast<std::size_t>(n)), z = x;
    fk::ilu0_lower(f, vec(x), vec(y));
    EXPECT_EQ(0, std::memcmp(y.data(), want_lower.data(), sizeof(double) * y.size()));
    fk::ilu0_upper(f, vec(y), vec(y));
    EXPECT_EQ(0, std::memcmp(y.data(), want.data(), sizeof(double) * y.size()));
    fk::ilu0_lower(f, vec(z), vec(z)); // in place
    fk::ilu0_upper(f, vec(z), vec(z));
    EXPECT_EQ(0, std::memcmp(z.data(), want.data(), sizeof(double) * z.size()));
}

// A rank's solves keep its own rows apart from its overlap's: with the own
// rows anywhere among the rows (first, last, in the middle, all, none), on
// a grid with a few couplings that reach far across them and on a
// tridiagonal matrix, each of whose factors is one run of rows across every
// edge of the own rows, the own rows of L U, of L and of U alone are those
// of the whole solves; the own rows' input is read from xo alone (the
// work's own rows are NaN).
TEST(Ilu0, RowsKeptApartGetTheirPartOfTheWholeSolves)
{
    struct Case
    {
        const char* what;
        Dense a;
        std::vector<std::array<int, 2>> own;
    };
    Dense grid = nine_point(30);
    for (int i : {40, 420, 800})
        grid[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(i + 60)] =
            grid[static_cast<std::size_t>(i + 60)][static_cast<std::size_t>(i - 1)] = -0.02;
    const std::vector<Case> cases = {
        {"grid", grid, {{1, 300}, {601, 900}, {350, 700}, {1, 900}, {500, 499}}},
        {"tridiagonal", tridiagonal(100), {{1, 30}, {61, 100}, {35, 70}, {1, 100}, {50, 49}}},
    };
    auto vec = [](std::vector<double>& v) { return fk::Vec(v.data(), {1}, {static_cast<int>(v.size())}); };
    for (const Case& k : cases)
    {
        const int n = static_cast<int>(k.a.size());
        const fk::Csr A = csr_of(k.a);
        fk::Ilu0 whole;
        fk::ilu0_pattern(n, A, whole);
        double pivot = 0;
        ASSERT_EQ(fk::ilu0_factor(whole, pivot), 0);
        std::vector<double> x(static_cast<std::size_t>(n));
        for (int i = 1; i <= n; ++i)
            x[static_cast<std::size_t>(i - 1)] = std::cos(0.29 * i);
        std::vector<double> lower(static_cast<std::size_t>(n)), upper = lower, both = lower;
        fk::ilu0_lower(whole, vec(x), vec(lower));
        fk::ilu0_upper(whole, vec(lower), vec(both));
        fk::ilu0_upper(whole, vec(x), vec(upper));
        for (const auto& o : k.own)
        {
            SCOPED_TRACE(std::string(k.what) + ", own rows " + std::to_string(o[0]) + ".." + std::to_string(o[1]));
            fk::Ilu0 f;
            fk::ilu0_pattern(n, A, f);
            ASSERT_EQ(fk::ilu0_factor(f, pivot, o[0], o[1]), 0);
            const std::vector<double>* wants[] = {&both, &lower, &upper};
            const bool sides[][2] = {{true, true}, {true, false}, {false, true}};
            for (int c = 0; c < 3; ++c)
            {
                std::vector<double> xo(x.begin() + o[0] - 1, x.begin() + o[1]), z = x, yo(xo.size(), -1.0);
                for (int i = o[0]; i <= o[1]; ++i)
                    z[static_cast<std::size_t>(i - 1)] = std::nan("");
                fk::ilu0_own(f, sides[c][0], sides[c][1], vec(xo), vec(z), vec(yo));
                for (int i = o[0]; i <= o[1]; ++i)
                    EXPECT_NEAR(yo[static_cast<std::size_t>(i - o[0])], (*wants[c])[static_cast<std::size_t>(i - 1)],
                                1e-14)
                        << "sides " << c << ", row " << i;
            }
        }
    }
}

// A pivot that is zero, missing or tiny against its row is reported with
// its row; a negative one is not a fault.
TEST(Ilu0, ZeroOrTinyPivotNamesItsRow)
{
    struct Case
    {
        const char* what;
        Dense a;
        int row;
    } cases[] = {
        {"zero after elimination", {{1, 1, 0}, {1, 1, 1}, {0, 1, 1}}, 2},
        {"zero on the diagonal", {{0, 1}, {1, 1}}, 1},
        {"tiny against its row", {{1, 1}, {1, 1 + 1e-15}}, 2},
        {"negative pivots", {{-2, 1}, {1, -2}}, 0},
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.what);
        const int n = static_cast<int>(k.a.size());
        fk::Ilu0 f;
        fk::ilu0_pattern(n, csr_of(k.a), f);
        double pivot = 1;
        EXPECT_EQ(fk::ilu0_factor(f, pivot), k.row);
        if (k.row != 0)
        {
            EXPECT_LE(std::fabs(pivot), 1e-14);
        }
    }
    // a row that stores no diagonal entry at all
    auto p = std::make_shared<fk::Pattern>("no diagonal", 2, 3);
    p->ia(2) = 3, p->ia(3) = 4, p->last = 3;
    p->ja(1) = 1, p->ja(2) = 2, p->ja(3) = 1;
    fk::Csr A("no diagonal", p);
    A.a(1) = 2, A.a(2) = 1, A.a(3) = 1;
    fk::Ilu0 f;
    fk::ilu0_pattern(2, A, f);
    EXPECT_EQ(f.diag(2), 0);
    double pivot = 1;
    EXPECT_EQ(fk::ilu0_factor(f, pivot), 2);
    EXPECT_EQ(pivot, 0.0);
}

// The driver serves the left, right and split requests of every kind and
// ends at the solution. With ILU(0) on a tridiagonal matrix M = A, so one
// iteration solves the system; with right preconditioning the increment it
// gathers is M x, and only the final right solve turns it into x.
TEST(SolveDriver, ServesEveryRequestOfEachKindAndSide)
{
    const int n = 40;
    const Dense a = tridiagonal(n);
    const fk::Csr A = csr_of(a);
    fk::RVec b("b", {n}), xs("x*", {n});
    for (int i = 1; i <= n; ++i)
        xs(i) = 1 + std::cos(0.3 * i);
    fk::csr_matvec(n, xs, b, A);
    th::RunDir dir("driver");
    fk::Out fdbg((dir.path() / "fdbg.txt").string());
    long plain[4] = {}; // the products with the identity on each side
    for (const fk::PrecKind kind : {fk::PrecKind::none, fk::PrecKind::ilu0, fk::PrecKind::amg})
        for (int sides = 1; sides <= 3; ++sides)
        {
            SCOPED_TRACE(std::string(fk::prec_name(kind)) + ", ipar(2) = " + std::to_string(sides));
            fk::SolveCounts counts;
            fk::Solver sol(8 * n, counts, kind);
            sol.ipar(2) = sides, sol.ipar(3) = 1, sol.ipar(4) = 8 * n;
            sol.fpar(1) = 1e-12, sol.fpar(2) = 1e-30;
            sol.keep_templates();
            ASSERT_FALSE(sol.prec.setup(sides, A).failed());
            fk::RVec x("x", {n});
            fk::solve_system(fdbg, b, x, A, sol); // stops the test with fk::Stop on a failure
            for (int i = 1; i <= n; ++i)
                EXPECT_NEAR(x(i), xs(i), 1e-9) << i;
            if (kind == fk::PrecKind::none)
                plain[sides] = counts.products;
            else // a preconditioner that does its work saves iterations
                EXPECT_LT(counts.products, plain[sides]);
            if (kind == fk::PrecKind::ilu0)
            {
                EXPECT_EQ(counts.products, 3); // x0, then one iteration
            }
        }
    EXPECT_EQ(dir.read("fdbg.txt"), "");
}

namespace
{

// The deck with line `line` of finp.txt replaced.
deck::Deck with_finp_line(deck::Deck d, int line, const std::string& text)
{
    auto lines = th::split_lines(d["finp.txt"]);
    lines.at(static_cast<std::size_t>(line - 1)) = text;
    d["finp.txt"].clear();
    for (const auto& l : lines)
        d["finp.txt"] += l + "\n";
    return d;
}

// A program, its heterogeneous deck with ipar(2) = 0, the line of finp.txt
// that holds ipar(2) ipar(3) ipar(6) (and its tail after ipar(2)), and its
// result file.
struct ProgramCase
{
    const char* prog;
    const char* exe;
    deck::Deck deck;
    int line;
    const char* tail;
    const char* result;
    // a product limit ipar(6) well above what each solve takes with either
    // preconditioner and well below what it takes without one (measured:
    // darcy2d 61 with ilu0, 15 with amg, over 640 without; transport2d 11,
    // 15 and 121; transport1d 5, 15 and 81)
    int limit;
    const char* ipar3; // ipar(3) of the deck
};

// darcy2d: the log-normal benchmark field on 24 x 24 elements, tolerance 1e-12.
deck::Deck darcy_hetero()
{
    return with_finp_line(deck::darcy2d_hetero(24, 7), 5, " 1e-12 1e-30 0");
}

// transport2d: a flow from a prescribed inlet to an R outlet through a
// log-normal dispersion field (variance 4 of ln D), four steps.
deck::Deck transport2d_hetero()
{
    deck::Transport2dCase c;
    c.g = {16, 10, 1.6, 1.0};
    c.Vx = 0.5, c.Vy = 0.1;
    c.Dxx = c.Dyy = 0.01, c.Dxy = c.Dyx = 0.002;
    c.Dfactor = deck::lognormal_field(16, 10, 4.0, 2.0, 11);
    c.dt = 0.1, c.tmax = 0.4, c.dto = 0.2;
    c.fpar1 = 1e-12, c.Ctol = 1e-10, c.maxit = 100;
    c.left.type = 'D';
    c.left.value = [](int, double, double y) { return y < 0.5 ? 1.0 : 0.0; };
    c.right.type = 'R';
    return deck::transport2d_deck(c);
}

// transport1d: the same along a column of 60 elements.
deck::Deck transport1d_hetero()
{
    deck::Column c;
    c.ne = 60;
    c.L = 1;
    c.v = 0.5;
    const auto f = deck::lognormal_field(60, 1, 4.0, 3.0, 5);
    for (double x : f)
        c.De.push_back(0.005 * x);
    c.dt = 0.05, c.tmax = 0.4, c.dto = 0.2;
    c.fpar1 = 1e-12, c.Ctol = 1e-10, c.maxit = 100;
    c.first = {'D', {1, 0, 0}};
    c.last = {'R', {0, 0, 0}};
    c.c0 = [](double x, double* v) { v[0] = 0.5 + 0.3 * std::sin(7 * x); };
    return deck::column_deck(c);
}

std::vector<ProgramCase> program_cases()
{
    return {
        {"darcy2d", DARCY2D_EXE, darcy_hetero(), 4, " 0 0", "post.msh", 121, " 0"},
        {"transport2d", TRANSPORT2D_EXE, transport2d_hetero(), 6, " 2 0", "post.msh", 41, " 2"},
        {"transport1d", TRANSPORT1D_EXE, transport1d_hetero(), 6, " 2 0", "fc.txt", 31, " 2"},
    };
}

// fout.txt without its two timing lines and, with `controls`, without the
// echo of ipar.
std::string log_without_times(const th::Run& r, bool controls = true)
{
    std::string out;
    for (const auto& l : th::split_lines(r.fout()))
        if (l.rfind(" Initialization time=", 0) != 0 && l.rfind(" Total time=", 0) != 0 &&
            (controls || l.rfind(" ipar = ", 0) != 0))
            out += l + "\n";
    return out;
}

} // namespace

// Each kind on each side (1 left, 2 right, 3 both) converges to the
// unpreconditioned solution, in every program; the trace names the
// preconditioner, the log keeps its layout.
TEST(Preconditioning, EveryKindAndSideGivesTheUnpreconditionedSolution)
{
    for (const auto& pc : program_cases())
    {
        SCOPED_TRACE(pc.prog);
        th::Run ref(std::string(pc.prog) + "-none", pc.exe, pc.deck);
        ASSERT_EQ(ref.status, 0) << ref.err();
        ASSERT_TRUE(ref.aborts().empty()) << ref.fout();
        ASSERT_EQ(ref.err(), ""); // the plain method converges on these decks
        const std::string want = ref.dir.read(pc.result);
        for (const char* kind : {"ilu0", "amg", "none"})
            for (int sides = 1; sides <= 3; ++sides)
            {
                SCOPED_TRACE(std::string(kind) + ", ipar(2) = " + std::to_string(sides));
                deck::Deck d = with_finp_line(pc.deck, pc.line, " " + std::to_string(sides) + pc.tail);
                d["solver.txt"] = std::string("preconditioner = ") + kind + "\n";
                th::Run r(std::string(pc.prog) + "-" + kind, pc.exe, d);
                ASSERT_EQ(r.status, 0) << r.err();
                EXPECT_TRUE(r.aborts().empty()) << r.fout();
                th::expect_same_text(r.dir.read(pc.result), want, 1e-7);
                const auto trace = th::split_lines(r.fdbg());
                ASSERT_GE(trace.size(), 2u);
                EXPECT_EQ(trace[1].rfind(" preconditioner " + std::string(kind) +
                                             ", ipar(2) = " + std::to_string(sides) + ", set-up time= ",
                                         0),
                          0u)
                    << trace[1];
                EXPECT_EQ(r.fdbg().find("SOLVE"), std::string::npos);
                // the same log but for the echo of ipar
                EXPECT_EQ(log_without_times(r, false), log_without_times(ref, false));
            }
    }
}

// A preconditioner must do its work in the programs, not only give the
// right answer: under a product limit that the plain method cannot meet,
// each kind on each side finishes every solve, and the identity ("none")
// at the same limit stops the run with "problem in bCGstab".
TEST(Preconditioning, EveryKindSavesProductsInEveryProgram)
{
    for (const auto& pc : program_cases())
    {
        SCOPED_TRACE(pc.prog);
        for (const char* kind : {"ilu0", "amg", "none"})
            for (int sides = 1; sides <= 3; ++sides)
            {
                SCOPED_TRACE(std::string(kind) + ", ipar(2) = " + std::to_string(sides));
                deck::Deck d = with_finp_line(pc.deck, pc.line,
                                              " " + std::to_string(sides) + pc.ipar3 + " " + std::to_string(pc.limit));
                d["solver.txt"] = std::string("preconditioner = ") + kind + "\n";
                th::Run r(std::string(pc.prog) + "-limit-" + kind, pc.exe, d);
                ASSERT_EQ(r.status, 0) << r.err();
                if (std::string(kind) == "none")
                {
                    EXPECT_EQ(r.err(), "problem in bCGstab\n");
                    EXPECT_NE(r.fdbg().find(" --- SOLVE ---"), std::string::npos);
                    continue;
                }
                // (stderr may hold the leak checker's summary of the MPI library under the sanitizers)
                EXPECT_EQ(r.err().find("bCGstab"), std::string::npos);
                EXPECT_TRUE(r.aborts().empty()) << r.fout();
                EXPECT_EQ(r.fdbg().find("SOLVE"), std::string::npos);
                EXPECT_EQ(th::split_lines(r.fout()).back().rfind(" Total time= ", 0), 0u);
            }
    }
}

// With ipar(2) = 0 a solver.txt that names a preconditioner changes no byte
// of the results, the trace or the log (its timing lines apart).
TEST(Preconditioning, NoneAskedNothingChanges)
{
    for (const auto& pc : program_cases())
    {
        SCOPED_TRACE(pc.prog);
        th::Run plain(std::string(pc.prog) + "-plain", pc.exe, pc.deck);
        deck::Deck d = pc.deck;
        d["solver.txt"] = "preconditioner = amg\n";
        th::Run named(std::string(pc.prog) + "-named", pc.exe, d);
        ASSERT_EQ(plain.status, 0);
        ASSERT_EQ(named.status, 0);
        EXPECT_EQ(named.dir.read(pc.result), plain.dir.read(pc.result));
        EXPECT_EQ(named.fdbg(), plain.fdbg());
        EXPECT_EQ(log_without_times(named), log_without_times(plain));
        EXPECT_EQ(plain.fdbg().find("preconditioner"), std::string::npos);
    }
}

// An unknown kind is refused before the run does any work: one stderr line
// with the file, the line and the kinds expected, a non-zero status.
TEST(Preconditioning, UnknownKindIsRefused)
{
    for (const auto& pc : program_cases())
    {
        SCOPED_TRACE(pc.prog);
        deck::Deck d = with_finp_line(pc.deck, pc.line, std::string(" 1") + pc.tail);
        d["solver.txt"] = "# the solver\npreconditioner = jacobi\n";
        th::Run r(std::string(pc.prog) + "-unknown", pc.exe, d);
        EXPECT_NE(r.status, 0);
        EXPECT_EQ(r.err(), std::string(pc.prog) +
                               ": solver.txt, line 2: expected a preconditioner: ilu0, amg or none, found \"jacobi\"\n");
        EXPECT_EQ(r.fdbg(), " --- MAIN ---\n");
    }
}

// The settings of runs on several ranks are read, and refused, by one process
// too: a deck that one process takes runs on ranks.
TEST(Preconditioning, SettingsOfTheRanksAreCheckedByOneProcess)
{
    const auto pc = program_cases().front();
    const char* const key = "expected a key: preconditioner, r_boundary, tensor_check, partition, overlap or petsc_options";
    const char* const layers = "expected an overlap: a number of layers, 0 to 1000";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"overlap = -1", std::string(layers) + ", found \"-1\""},
        {"overlap = 2.5", std::string(layers) + ", found \"2.5\""},
        {"overlap = 1001", std::string(layers) + ", found \"1001\""},
        {"overlap =", std::string(layers) + ", found \"\""},
        {"partition = metis", "expected a partition: auto, ptscotch or blocks, found \"metis\""},
        {"ovrlap = 3", std::string(key) + ", found \"ovrlap\""},
    };
    for (const auto& [line, expected] : cases)
    {
        SCOPED_TRACE(line);
        deck::Deck d = pc.deck;
        d["solver.txt"] = "overlap = 0\n" + line + "\n";
        th::Run r(std::string(pc.prog) + "-ranks-settings", pc.exe, d);
        EXPECT_NE(r.status, 0);
        EXPECT_EQ(r.err(), std::string(pc.prog) + ": solver.txt, line 2: " + expected + "\n");
    }
}

// A darcy2d deck of 6 x 4 elements, right preconditioning, whose elements
// from x = 3 on are impermeable (D = 0): the nodes inside that zone have
// empty rows.
static deck::Deck impermeable_zone()
{
    deck::DarcyCase c;
    c.g = {6, 4, 6.0, 4.0};
    c.precond = 2;
    deck::Deck d = deck::darcy_deck(c);
    deck::Text D;
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 6; ++i)
        {
            const double k = i >= 3 ? 0.0 : 1.0; // impermeable from x = 3 on
            (D << c.g.element(i, j) << k << 0.0 << 0.0 << k).nl();
        }
    d["D.txt"] = D.s;
    return d;
}

// A zero pivot of ILU(0) (the nodes inside an impermeable zone have empty
// rows) ends the run with an abort line that names the row of the reduced
// system and its node, before any solve.
TEST(Preconditioning, ZeroPivotAbortNamesRowAndNode)
{
    deck::Deck d = impermeable_zone();
    th::Run r("darcy-pivot", DARCY2D_EXE, d);
    EXPECT_EQ(r.status, 0);
    // free nodes ascending: 2, 3, 4, 5 = (x 4, y 0), the first inside the zone
    const auto ab = r.aborts();
    ASSERT_EQ(ab.size(), 1u) << r.fout();
    EXPECT_EQ(ab[0].rfind("*** ABORT: zero or tiny ILU(0) pivot, row, node, pivot = 4 5 ", 0), 0u) << ab[0];
    EXPECT_EQ(th::split_lines(r.fout()).back().rfind(" *** ABORT: ", 0), 0u); // the last line
    EXPECT_EQ(r.fdbg(), " --- MAIN ---\n");
    EXPECT_EQ(r.err(), "");
    EXPECT_EQ(r.dir.read("post.msh").find("$NodeData"), std::string::npos);
}

// hypre refuses the AMG hierarchy of the same matrix: the run stops with an
// abort line that names the call and its code, before any solve, instead of
// solving with a broken hierarchy.
TEST(Preconditioning, FailedAmgHierarchyStopsTheRun)
{
    deck::Deck d = impermeable_zone();
    d["solver.txt"] = "preconditioner = amg\n";
    th::Run r("darcy-amg", DARCY2D_EXE, d);
    EXPECT_EQ(r.status, 0);
    const auto ab = r.aborts();
    ASSERT_EQ(ab.size(), 1u) << r.fout();
    EXPECT_EQ(ab[0].rfind("*** ABORT: the AMG hierarchy could not be set up: HYPRE_BoomerAMGSetup returned error code ",
                          0),
              0u)
        << ab[0];
    EXPECT_EQ(r.fdbg(), " --- MAIN ---\n");
    EXPECT_EQ(r.dir.read("post.msh").find("$NodeData"), std::string::npos);
}

// hypre would set up a hierarchy of a matrix with a NaN entry without an
// error, whose V-cycles give NaNs: the set-up refuses such a matrix.
TEST(Preconditioning, AmgOfANonFiniteMatrixIsAFault)
{
    Dense a = tridiagonal(5);
    a[2][2] = std::nan("");
    fk::Amg amg;
    EXPECT_EQ(amg.setup(csr_of(a)), "the matrix holds a value that is not a finite number");
    EXPECT_FALSE(amg.ready());
    EXPECT_EQ(amg.setup(csr_of(tridiagonal(5))), "");
    EXPECT_TRUE(amg.ready());
}
