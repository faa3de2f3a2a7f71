// Tensors in every direction: a deck that opts in (solver.txt: tensor_check =
// semidefinite) has the tensor itself checked instead of the signs of its
// entries, and a flow towards the south-east then mirrors the same flow
// towards the north-east; a deck that does not keeps the checks as they
// were.
#include "support/messages.h"
#include "support/run.h"
#include "tools/deck_transport1d.h"
#include "tools/deck_transport2d.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace
{

const char* opt_in = "tensor_check = semidefinite\n";

// A Gaussian at (0.3, 0.5) of the unit square, carried by the velocity
// a (1, dir) with the dispersion tensor of the dispersivities, D = aT |v| I
// + (aL - aT) v v^T / |v|, whose Dxy has the sign of dir; closed sides.
// zero_dxy writes Dxy as 0, as decks had to before.
deck::Deck diagonal_flow(double dir, bool zero_dxy = false)
{
    deck::Transport2dCase c;
    c.g = {24, 24, 1.0, 1.0};
    const double a = 0.3, aL = 0.05, aT = 0.005, vx = a, vy = a * dir, v = std::hypot(vx, vy);
    c.Vx = vx, c.Vy = vy;
    c.Dxx = aT * v + (aL - aT) * vx * vx / v;
    c.Dyy = aT * v + (aL - aT) * vy * vy / v;
    c.Dxy = c.Dyx = zero_dxy ? 0.0 : (aL - aT) * vx * vy / v;
    c.tmax = 1, c.dt = 0.02, c.dto = 0.5;
    c.init = [](double x, double y, double* val) { val[0] = std::exp(-50 * ((x - 0.3) * (x - 0.3) + (y - 0.5) * (y - 0.5))); };
    for (auto* s : {&c.bottom, &c.right, &c.top, &c.left})
        s->type = 'N';
    deck::Deck d = deck::transport2d_deck(c);
    d["solver.txt"] = opt_in;
    return d;
}

// The concentrations of every output, in node order.
std::vector<std::vector<double>> outputs(const th::Run& r)
{
    std::vector<std::vector<double>> out;
    const th::Msh m = r.msh();
    for (const auto* b : m.named("C1"))
    {
        out.emplace_back();
        for (const auto& row : b->rows)
            out.back().push_back(row[0]);
    }
    return out;
}

// The largest difference between the south-east run at node (i, j) and the
// north-east run at its mirror image (i, 24 - j), over every output.
double mirror_gap(const th::Run& ne, const th::Run& se)
{
    const auto a = outputs(ne), b = outputs(se);
    EXPECT_EQ(a.size(), 3u);
    EXPECT_EQ(b.size(), a.size());
    double gap = 0;
    for (std::size_t o = 0; o < a.size() && o < b.size(); ++o)
        for (int j = 0; j <= 24; ++j)
            for (int i = 0; i <= 24; ++i)
                gap = std::max(gap, std::fabs(b[o][static_cast<std::size_t>(i + 25 * j)] -
                                              a[o][static_cast<std::size_t>(i + 25 * (24 - j))]));
    return gap;
}

} // namespace

// The mirror image of a flow towards the north-east, with its true tensor,
// is the flow towards the south-east with its true tensor (Dxy < 0), to the
// solver's tolerance. Writing that Dxy as 0 drops the cross-dispersion and
// misses the mirror image by a tenth of the plume's peak; without the
// opt-in, the negative entries are refused element by element, as ever.
TEST(Tensors, FlowTowardsTheSouthEastMirrorsTheFlowTowardsTheNorthEast)
{
    const th::Run ne("tensor-ne", TRANSPORT2D_EXE, diagonal_flow(1)), se("tensor-se", TRANSPORT2D_EXE, diagonal_flow(-1));
    for (const th::Run* r : {&ne, &se})
    {
        ASSERT_EQ(r->status, 0) << r->err();
        ASSERT_TRUE(r->aborts().empty()) << r->fout();
    }
    EXPECT_NE(se.fout().find(" tensor_check = semidefinite\n"), std::string::npos);
    EXPECT_LT(mirror_gap(ne, se), 1e-10);

    const th::Run zeroed("tensor-zeroed", TRANSPORT2D_EXE, diagonal_flow(-1, true));
    ASSERT_EQ(zeroed.status, 0);
    EXPECT_GT(mirror_gap(ne, zeroed), 0.05);

    deck::Deck refused = diagonal_flow(-1);
    refused.erase("solver.txt");
    const th::Run r("tensor-refused", TRANSPORT2D_EXE, refused);
    const auto ab = r.aborts();
    ASSERT_EQ(ab.size(), 24u * 24u + 1);
    EXPECT_EQ(ab.front(), th::msg::D(1));
    EXPECT_EQ(ab.back(), th::msg::ierror(24 * 24));
}

// With the opt-in each program refuses a negative diagonal entry, or else a
// tensor whose symmetric part is not positive semi-definite, with a line of
// its own that names the element; a positive semi-definite tensor with
// negative or unequal off-diagonal entries passes. transport1d has a
// scalar, refused below 0.
TEST(Tensors, TheOptInChecksTheTensorItself)
{
    const std::string diag = "*** ABORT: negative diagonal entry D(e,i,i)<0 for e = ";
    const std::string psd = "*** ABORT: D(e,*,*) not positive semi-definite, D11*D22 < ((D12+D21)/2)**2 for e = ";
    // D(e,1,1), D(e,2,1), D(e,1,2), D(e,2,2) of element 2 of four (the others isotropic)
    const struct
    {
        const char* what;
        double D[4];
        std::string fault; // empty: accepted
    } cases[] = {
        {"negative off-diagonal", {1, -0.5, -0.5, 1}, ""},
        {"unequal off-diagonal, positive semi-definite symmetric part", {1, -1.5, 0.5, 1}, ""},
        {"singular", {1, 1, 1, 1}, ""},
        {"negative diagonal", {-0.1, 0, 0, 1}, diag + "2"},
        {"not positive semi-definite", {1, 1.5, 1.5, 1}, psd + "2"},
        {"not a number", {1, std::nan(""), 0, 1}, psd + "2"},
    };
    for (const auto& k : cases)
        for (const char* exe : {TRANSPORT2D_EXE, DARCY2D_EXE})
        {
            SCOPED_TRACE(std::string(k.what) + ", " + exe);
            deck::Deck d;
            if (std::string(exe) == TRANSPORT2D_EXE)
            {
                deck::Transport2dCase c;
                c.g = {2, 2, 1.0, 1.0};
                c.tmax = 0;
                c.left.type = 'N';
                d = deck::transport2d_deck(c);
            }
            else
            {
                deck::DarcyCase c;
                c.g = {2, 2, 1.0, 1.0};
                d = deck::darcy_deck(c);
            }
            std::ostringstream D;
            for (int e = 1; e <= 4; ++e)
                if (e == 2)
                    D << e << ' ' << k.D[0] << ' ' << k.D[1] << ' ' << k.D[2] << ' ' << k.D[3] << '\n';
                else
                    D << e << " 0.01 0 0 0.01\n";
            d["D.txt"] = D.str();
            d["solver.txt"] = opt_in;
            const th::Run r("tensor-check", exe, d);
            ASSERT_EQ(r.status, 0) << r.err();
            if (k.fault.empty())
                EXPECT_TRUE(r.aborts().empty()) << r.fout();
            else
            {
                // (a tensor that is not a number has reached post.msh too, which a line says)
                const auto ab = r.aborts();
                ASSERT_GE(ab.size(), 2u);
                EXPECT_EQ(std::vector<std::string>(ab.begin(), ab.begin() + 2),
                          (std::vector<std::string>{k.fault, th::msg::ierror(1)}));
            }
        }
    deck::Column c;
    c.ne = 3;
    c.De = {0.01, -0.01, 0.01};
    c.tmax = 0;
    deck::Deck d = deck::column_deck(c);
    d["solver.txt"] = opt_in;
    const th::Run r("tensor-check-1d", TRANSPORT1D_EXE, d);
    EXPECT_EQ(r.aborts(), (std::vector<std::string>{diag + "2", th::msg::ierror(1)}));
}
