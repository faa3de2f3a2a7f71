// darcy2d end to end: the real program on generated decks.
#include "tools/deckgen.h"

#include "support/filediff.h"
#include "support/messages.h"
#include "support/run.h"

#include <gtest/gtest.h>

#include <sys/sysinfo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <sstream>

namespace
{

struct DarcyRun : th::Run
{
    DarcyRun(const std::string& name, const deck::Deck& d) : th::Run(name, DARCY2D_EXE, d) {}
};

deck::DarcyCase linear_case(double Dxx, double Dyx, double Dxy, double Dyy)
{
    deck::DarcyCase c;
    c.g = {6, 4, 3.0, 2.0};
    c.Dxx = Dxx, c.Dyx = Dyx, c.Dxy = Dxy, c.Dyy = Dyy;
    c.linear = true;
    c.h0 = 2, c.hx = -0.5, c.hy = 0.25;
    c.tol = 1e-12;
    return c;
}

} // namespace

// A linear head is reproduced, and the element fluxes are q = -D grad h;
// also for layering towards the north-west (Dxy < 0), which a deck takes
// with the check of the tensor itself.
TEST(Darcy2d, LinearHeadAndFluxForIsotropicAndFullTensors)
{
    const double tensors[][4] = {{1, 0, 0, 1}, {2, 0, 0, 0.5}, {3, 0.5, 1, 2}, {3, -0.5, -1, 2}};
    for (const auto& t : tensors)
    {
        SCOPED_TRACE(testing::Message() << "D = " << t[0] << " " << t[1] << " " << t[2] << " " << t[3]);
        const auto c = linear_case(t[0], t[1], t[2], t[3]);
        deck::Deck d = deck::darcy_deck(c);
        if (t[1] < 0)
            d["solver.txt"] = "tensor_check = semidefinite\n";
        DarcyRun r("darcy-linear", d);
        ASSERT_EQ(r.status, 0);
        const auto m = r.msh();
        const auto h = m.named("h"), q = m.named("q");
        ASSERT_EQ(h.size(), 1u);
        ASSERT_EQ(q.size(), 1u);
        for (std::size_t n = 0; n < m.nodes.size(); ++n)
            EXPECT_NEAR(h[0]->rows[n][0], c.h0 + c.hx * m.nodes[n][0] + c.hy * m.nodes[n][1], 1e-9);
        // D(e,1,1), D(e,2,1), D(e,1,2), D(e,2,2) = t[0..3]
        const double qx = -(t[0] * c.hx + t[2] * c.hy), qy = -(t[1] * c.hx + t[3] * c.hy);
        for (const auto& row : q[0]->rows)
        {
            EXPECT_NEAR(row[0], qx, 1e-9);
            EXPECT_NEAR(row[1], qy, 1e-9);
            EXPECT_EQ(row[2], 0.0);
        }
        // the tensor block holds Dxx, Dxy, 0, Dyx, Dyy, 0, 0, 0, 0
        const auto Dt = m.named("diperssion tensor");
        ASSERT_EQ(Dt.size(), 1u);
        EXPECT_EQ(Dt[0]->rows[0], (std::vector<double>{t[0], t[2], 0, t[1], t[3], 0, 0, 0, 0}));
        const auto log = th::split_lines(r.fout());
        ASSERT_GE(log.size(), 2u);
        EXPECT_EQ(log[log.size() - 2].rfind(" Initialization time= ", 0), 0u);
        EXPECT_EQ(log.back().rfind(" Total time= ", 0), 0u);
        EXPECT_EQ(r.dir.read("fdbg.txt"), " --- MAIN ---\n --- OUT ---\n");
    }
}

// The source and the prescribed flux enter T = rhs with the signs of
// gcond h = M f - F: T = -(M f) + F.
TEST(Darcy2d, SourceAndFluxRightHandSides)
{
    deck::DarcyCase c;
    c.g = {4, 4, 1.0, 1.0};
    c.src = 2.0;
    c.qtop = 0.3;
    DarcyRun r("darcy-rhs", deck::darcy_deck(c));
    ASSERT_EQ(r.status, 0);
    const auto m = r.msh();
    const auto T = m.named("T");
    ASSERT_EQ(T.size(), 1u);
    const double h = 0.25;
    auto Tn = [&](int i, int j) { return T[0]->rows[c.g.node(i, j) - 1][0]; };
    EXPECT_NEAR(Tn(2, 2), -c.src * h * h, 1e-14);                      // interior: -s * integral of N
    EXPECT_NEAR(Tn(2, 0), -c.src * h * h / 2, 1e-14);                  // bottom, no flux edge
    EXPECT_NEAR(Tn(2, 4), -c.src * h * h / 2 + c.qtop * h, 1e-14);     // top: two N edges
    EXPECT_NEAR(Tn(4, 4), -c.src * h * h / 4 + c.qtop * h / 2, 1e-14); // top corner: one N edge

    // more water in (source) than out raises the head above the no-source case
    deck::DarcyCase c0 = c;
    c0.src = 0, c0.qtop = 0;
    DarcyRun r0("darcy-rhs0", deck::darcy_deck(c0));
    ASSERT_EQ(r0.status, 0);
    const auto m0 = r0.msh();
    const auto h1 = m.named("h")[0], h0 = m0.named("h")[0];
    EXPECT_GT(h1->rows[c.g.node(2, 2) - 1][0], h0->rows[c.g.node(2, 2) - 1][0]);
}

// The whole file layout of one small run.
TEST(Darcy2d, PostMshLayout)
{
    deck::DarcyCase c;
    c.g = {1, 1, 2.0, 2.0};
    DarcyRun r("darcy-layout", deck::darcy_deck(c));
    ASSERT_EQ(r.status, 0);
    const std::string expected = "$MeshFormat\n"
                                 "2.2 0 8\t// version-number file-type data-size\n"
                                 "$EndMeshFormat\n"
                                 "\n"
                                 "$Nodes\n"
                                 "         4\t// number-of-nodes\n"
                                 "         1 0.0 0.0 0.0\n"
                                 "         2 2.0 0.0 0.0\n"
                                 "         3 0.0 2.0 0.0\n"
                                 "         4 2.0 2.0 0.0\n"
                                 "// node-number x-coord y-coord z-coord\n"
                                 "$EndNodes\n"
                                 "\n"
                                 "$Elements\n"
                                 "         1\t// number-of-elements\n"
                                 "         1         3         1         1         1         2         4         3\n"
                                 "// elm-number elm-type number-of-tags < tag > ... node-number-list\n"
                                 "$EndElements\n"
                                 "\n"
                                 "$ElementData\n"
                                 "         1\t// number-of-string-tags\n"
                                 "\"diperssion tensor\"\t// < \"string-tag\" > ...\n"
                                 "         1\t// number-of-real-tags\n"
                                 " 0.0\t// < real-tag > ... time\n"
                                 "         3\t// number-of-integer-tags\n"
                                 "         0\t// step #\n"
                                 "         9\t// number of components\n"
                                 "         1\t// number of elements\n"
                                 "         1 1.0 0.0 0.0 0.0 1.0 0.0 0.0 0.0 0.0\n"
                                 "// elm-number number-of-nodes-per-element value ... Dxx, Dxy,.. Dzz\n"
                                 "$EndElementData\n"
                                 "\n"
                                 "$NodeData\n"
                                 "         1\t// number-of-string-tags\n"
                                 "\"h\"\t\t// < \"string-tag\" > ...\n"
                                 "         1\t// number-of-real-tags\n"
                                 " 0.0\t// < real-tag > ... time\n"
                                 "         3\t// number-of-integer-tags\n"
                                 "         1\t// step #\n"
                                 "         1\t// number of components\n"
                                 "         4\t// number of nodes\n"
                                 "         1 1.0\n"
                                 "         2 0.0\n"
                                 "         3 1.0\n"
                                 "         4 0.0\n"
                                 "// node-number value ...\n"
                                 "$EndNodeData\n"
                                 "\n"
                                 "$NodeData\n"
                                 "         1\t// number-of-string-tags\n"
                                 "\"T\"\t\t// < \"string-tag\" > ...\n"
                                 "         1\t// number-of-real-tags\n"
                                 " 0.0\t// < real-tag > ... time\n"
                                 "         3\t// number-of-integer-tags\n"
                                 "         1\t// step #\n"
                                 "         1\t// number of components\n"
                                 "         4\t// number of nodes\n"
                                 "         1 0.0\n"
                                 "         2 0.0\n"
                                 "         3 0.0\n"
                                 "         4 0.0\n"
                                 "// node-number value ...\n"
                                 "$EndNodeData\n"
                                 "\n"
                                 "$ElementData\n"
                                 "         1\t// number-of-string-tags\n"
                                 "\"q\"\t\t// < \"string-tag\" > ...\n"
                                 "         1\t// number-of-real-tags\n"
                                 " 0.0\t// < real-tag > ... time\n"
                                 "         3\t// number-of-integer-tags\n"
                                 "         1\t// step #\n"
                                 "         3\t// number of components\n"
                                 "         1\t// number of elements\n"
                                 "         1 0.5 0.0 0.0\n"
                                 "// elm-number number-of-nodes-per-element value ... qx, qy, qz\n"
                                 "$EndElementData\n"
                                 "\n";
    th::expect_same_text(r.dir.read("post.msh"), expected, 1e-12);
}

// Every fault of one deck is listed in order, then the count.
TEST(Darcy2d, EveryValidationMessage)
{
    deck::DarcyCase c;
    c.g = {2, 1, 2.0, 1.0};
    auto d = deck::darcy_deck(c);
    d["finp.txt"] = "2 6 3 1\n4 3\n0.0\n4 3 0\n0.0 -1 0\n";
    d["elements.txt"] = "1 1 2 5 4 1\n2 2 3 6 7 0\n";
    d["D.txt"] = "1 1 0 -0.1 1\n2 1 0 0 1\n";
    d["BCs.txt"] = "4 1 D 1 1\n5 3 R 0 0\n2 2 d 0 0\n";
    DarcyRun r("darcy-faults", d);
    ASSERT_EQ(r.status, 0);
    const std::vector<std::string> want = {
        "*** ABORT: Sx .le. 0",
        th::msg::Ng,
        th::msg::fpar,
        th::msg::ipar2,
        th::msg::ipar3,
        th::msg::element(2, {2, 3, 6, 7, 0}),
        th::msg::D(1),
        th::msg::BCe,
        th::msg::BCi,
        th::msg::BCtype(2, 'R'),
        th::msg::BCtype(3, 'd'),
        th::msg::ierror(11),
    };
    EXPECT_EQ(r.aborts(), want);
    EXPECT_EQ(th::squash(th::split_lines(r.fout()).back()), want.back());
    // the mesh had been written before the checks
    EXPECT_NE(r.dir.read("post.msh").find("$EndElementData"), std::string::npos);
}

TEST(Darcy2d, IllegalAndOversizedSizes)
{
    struct Case
    {
        const char* finp;
        const char* abort;
    };
    const Case cases[] = {
        {"4 0 2 1\n4 2\n", " *** ABORT: illegal Ne, Nn, Nb, Nm, Nd or Ng"},
        {"4 9 2 1 7\n0 2 99\n", " *** ABORT: illegal Ne, Nn, Nb, Nm, Nd or Ng"},
        {"4 250000000 2 1\n4 2\n", " *** ABORT: size too large for 32-bit integers, NnNd = 9*Nn =  2250000000"},
        {"4 1000 2 1\n3000000 2\n", " *** ABORT: array nodemat too large for 32-bit positions, size =  3000001000"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.finp);
        DarcyRun r("darcy-sizes", {{"finp.txt", c.finp}});
        EXPECT_EQ(r.status, 0);
        const auto log = th::split_lines(r.fout());
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back(), c.abort);
        EXPECT_EQ(r.dir.read("fdbg.txt"), " --- MAIN ---\n");
        EXPECT_EQ(r.dir.read("stderr"), "");
    }
}

// Arrays that fit their 32-bit positions but not the machine's memory end
// the run with a clear line, before any of them is touched.
TEST(Darcy2d, ArraysBeyondTheMachinesMemory)
{
    struct sysinfo si
    {
    };
    ASSERT_EQ(sysinfo(&si), 0);
    if ((static_cast<double>(si.totalram) + static_cast<double>(si.totalswap)) * si.mem_unit > 64e9)
        GTEST_SKIP() << "more than 64 GB of memory";
    DarcyRun r("darcy-oom", {{"finp.txt", "4 238000000 1 1\n4 2\n"}});
    EXPECT_EQ(r.status, 0);
    const auto log = th::split_lines(r.fout());
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().rfind(" *** ABORT: not enough memory for the array ", 0), 0u) << log.back();
    EXPECT_EQ(r.dir.read("stderr"), "");
}

TEST(Darcy2d, InputErrorsGoToStderrWithFileAndLine)
{
    deck::DarcyCase c;
    c.g = {2, 2, 1.0, 1.0};
    struct Case
    {
        const char* name;
        std::string file, text, message;
    };
    const std::vector<Case> cases = {
        {"missing file", "source.txt", "", "darcy2d: cannot open input file source.txt"},
        {"letter for an integer", "elements.txt", "1 1 2 5 4 1\n2 2 3 x 5 1\n",
         "darcy2d: elements.txt, line 2 (record 2): expected an integer, found \"x\""},
        {"early end of file", "nodes.txt", "1 0 0 0\n2 0.5",
         "darcy2d: nodes.txt, line 2 (record 2): expected a real number, "
         "found end of file"},
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.name);
        auto d = deck::darcy_deck(c);
        if (k.text.empty())
            d.erase(k.file);
        else
            d[k.file] = k.text;
        DarcyRun r("darcy-ioerr", d);
        EXPECT_NE(r.status, 0);
        const std::string err = r.dir.read("stderr");
        EXPECT_EQ(err.rfind(k.message, 0), 0u) << err;
        EXPECT_EQ(th::split_lines(err).size(), 1u);
        EXPECT_EQ(r.fout().find("ABORT"), std::string::npos);
        EXPECT_EQ(r.dir.read("stdout"), "");
    }
}

TEST(Darcy2d, NumericalAborts)
{
    // clockwise element: four Jacobian lines, then the count
    {
        deck::DarcyCase c;
        c.g = {1, 1, 1.0, 1.0};
        auto d = deck::darcy_deck(c);
        d["elements.txt"] = "1 1 3 4 2 1\n";
        DarcyRun r("darcy-jac", d);
        EXPECT_EQ(r.status, 0);
        const auto aborts = th::lines_starting(r.fout(), "*** ABORT");
        ASSERT_EQ(aborts.size(), 5u);
        for (int g = 0; g < 4; ++g)
            EXPECT_EQ(aborts[g].rfind(std::string(" *** ABORT: Jac(g1,g2) <= 0, e, g1, g2, Jac(g1,g2) =  1 ") +
                                          (g < 2 ? "1 " : "2 ") + (g % 2 ? "2 " : "1 ") + "-0.25",
                                      0),
                      0u)
                << aborts[g];
        EXPECT_EQ(aborts[4], " *** ABORT: ierror =  4");
    }
    // More coupled node pairs than the capacity 9 Nn: twelve nodes on a
    // circle, and convex elements that together couple every pair.
    {
        const int Nn = 12;
        deck::Text el, D, src, nodes;
        int Ne = 0;
        for (int p = 1; p <= Nn; ++p)
            for (int q = p + 1; q <= Nn; ++q)
            {
                int v[4] = {p, q, 0, 0}, k = 2;
                for (int r = 1; r <= Nn && k < 4; ++r)
                    if (r != p && r != q)
                        v[k++] = r;
                std::sort(v, v + 4); // ascending angle: counter-clockwise
                ++Ne;
                (el << Ne << v[0] << v[1] << v[2] << v[3] << 1).nl();
                (D << Ne << 1.0 << 0.0 << 0.0 << 1.0).nl();
                (src << Ne << 1 << 0.0 << 0.0 << 0.0 << 0.0).nl();
            }
        for (int n = 1; n <= Nn; ++n)
            (nodes << n << std::cos(2 * M_PI * n / Nn) << std::sin(2 * M_PI * n / Nn) << 0.0).nl();
        deck::Text finp;
        (finp << Ne << Nn << 1 << 1).nl();
        (finp << Ne << 2).nl();
        finp.s += "1.0\n0 0 0\n1e-10 1e-30 0\n";
        deck::Deck d = {{"finp.txt", finp.s},   {"elements.txt", el.s},     {"D.txt", D.s},
                        {"nodes.txt", nodes.s}, {"BCs.txt", "1 1 D 1 1\n"}, {"source.txt", src.s}};
        DarcyRun r("darcy-full", d);
        EXPECT_EQ(r.status, 0);
        const auto aborts = th::lines_starting(r.fout(), "ABORT");
        EXPECT_EQ(aborts, std::vector<std::string>{" ABORT: last+1 .gt. NnNd"});
        EXPECT_EQ(th::split_lines(r.fout()).back(), " ABORT: last+1 .gt. NnNd");
    }
}

TEST(Darcy2d, SolverFailureReportsAndStops)
{
    deck::DarcyCase c;
    c.g = {3, 3, 1.0, 1.0};
    c.maxmv = 2; // the product limit ends the solve before it converges
    DarcyRun r("darcy-solver", deck::darcy_deck(c));
    EXPECT_EQ(r.status, 0);
    const auto dbg = th::split_lines(r.dir.read("fdbg.txt"));
    ASSERT_EQ(dbg.size(), 4u);
    EXPECT_EQ(dbg[0], " --- MAIN ---");
    EXPECT_EQ(dbg[1], " --- SOLVE ---");
    EXPECT_EQ(dbg[2].rfind(" ipar =  -1 0 ", 0), 0u) << dbg[2];
    EXPECT_EQ(th::numbers_after(dbg[2], "ipar = ").size(), 16u);
    EXPECT_EQ(th::numbers_after(dbg[3], "fpar = ").size(), 16u);
    EXPECT_EQ(r.dir.read("stderr"), "problem in bCGstab\n");
    EXPECT_EQ(r.dir.read("post.msh").find("$NodeData"), std::string::npos);
}

namespace
{

// The rows of water_budget.csv by "kind,group": in, out, net (the
// discrepancy rows hold their value in net).
std::map<std::string, std::array<double, 3>> water_budget(const th::RunDir& dir)
{
    std::map<std::string, std::array<double, 3>> rows;
    const auto lines = th::split_lines(dir.read("water_budget.csv"));
    EXPECT_FALSE(lines.empty());
    if (lines.empty())
        return rows;
    EXPECT_EQ(lines[0], "kind,group,in,out,net");
    for (std::size_t i = 1; i < lines.size(); ++i)
    {
        std::vector<std::string> f;
        std::stringstream s(lines[i]);
        for (std::string x; std::getline(s, x, ',');)
            f.push_back(x);
        if (f.size() == 4)
            f.emplace_back(); // an empty percentage
        EXPECT_EQ(f.size(), 5u) << lines[i];
        if (f.size() != 5)
            continue;
        auto num = [](const std::string& x) { return x.empty() ? std::nan("") : std::stod(x); };
        rows[f[0] + "," + f[1]] = {num(f[2]), num(f[3]), num(f[4])};
    }
    return rows;
}

// The head at the nodes of the right side, x = Lx.
std::vector<double> right_heads(const DarcyRun& r, double Lx)
{
    const auto m = r.msh();
    const auto h = m.named("h");
    std::vector<double> out;
    if (h.size() != 1)
        return out;
    for (std::size_t n = 0; n < m.nodes.size(); ++n)
        if (std::fabs(m.nodes[n][0] - Lx) < 1e-12)
            out.push_back(h[0]->rows[n][0]);
    return out;
}

} // namespace

// A strip of length W with the head h0 on its left end and a river of stage
// hs and conductance C on its right: the head is linear, the river face holds
// (K h0/W + C hs)/(K/W + C), and the river takes (or gives) C (hs - h) per
// unit length of its bank, which the water budget books against the
// prescribed head. A conductance of 0 closes the end.
TEST(Darcy2d, RiverFaceHeadAndExchange)
{
    struct Case
    {
        double K, C, h0, hs;
    } cases[] = {{2.0, 0.5, 5.0, 1.0}, {0.3, 4.0, 2.0, 7.0}, {1.0, 0.0, 3.0, 9.0}};
    for (const auto& k : cases)
    {
        SCOPED_TRACE(testing::Message() << "K " << k.K << " C " << k.C << " h0 " << k.h0 << " hs " << k.hs);
        deck::DarcyCase c;
        c.g = {10, 2, 10.0, 1.5};
        const double W = c.g.Lx, H = c.g.Ly;
        c.Dxx = c.Dyy = k.K;
        c.hleft = k.h0;
        c.right = 'R', c.level = k.hs, c.cond = k.C;
        c.tol = 1e-14;
        DarcyRun r("darcy-river", deck::darcy_deck(c));
        ASSERT_EQ(r.status, 0) << r.err();
        ASSERT_TRUE(r.aborts().empty()) << r.fout();
        const double hW = (k.K * k.h0 / W + k.C * k.hs) / (k.K / W + k.C);
        const auto face = right_heads(r, W);
        ASSERT_EQ(face.size(), 3u);
        for (double h : face)
            EXPECT_NEAR(h, hW, 1e-11 * k.h0);
        const double q = k.C * (k.hs - hW) * H; // into the aquifer
        auto wb = water_budget(r.dir);
        ASSERT_TRUE(wb.count("river,"));
        EXPECT_NEAR(wb["river,"][2], q, 1e-11 * (1 + std::fabs(q)));
        EXPECT_NEAR(wb["D,"][2], -q, 1e-11 * (1 + std::fabs(q)));
        EXPECT_EQ(wb["river,"][q > 0 ? 1 : 0], 0.0);
        EXPECT_NEAR(wb["recharge,"][2], 0.0, 1e-15);
        EXPECT_LT(std::fabs(wb["discrepancy,"][2]), 1e-12 * (1 + std::fabs(q)));
    }
}

// A drain at the right end of the same strip drains while the head there
// stands above it, C (h - hd) per unit length, as a river of stage hd would;
// a drain above the water table switches off after the first solve and takes
// nothing, and the head is then h0 everywhere. A switching that has not
// settled within the bound of drains.txt stops the run and says so.
TEST(Darcy2d, DrainSwitchesOffBelowTheWaterTable)
{
    const double K = 2.0, C = 0.5, h0 = 5.0;
    auto strip = [&](double hd, int maxit)
    {
        deck::DarcyCase c;
        c.g = {10, 2, 10.0, 1.5};
        c.Dxx = c.Dyy = K;
        c.hleft = h0;
        c.right = 'L', c.level = hd, c.cond = C, c.maxit = maxit;
        c.tol = 1e-14;
        return deck::darcy_deck(c);
    };
    {
        SCOPED_TRACE("below the water table");
        DarcyRun r("darcy-drain", strip(1.0, 20));
        ASSERT_EQ(r.status, 0) << r.err();
        const double hW = (K * h0 / 10 + C * 1.0) / (K / 10 + C);
        for (double h : right_heads(r, 10))
            EXPECT_NEAR(h, hW, 1e-11 * h0);
        auto wb = water_budget(r.dir);
        EXPECT_NEAR(wb["drain,"][1], C * (hW - 1.0) * 1.5, 1e-11);
        EXPECT_EQ(wb["drain,"][0], 0.0);
        EXPECT_EQ(th::lines_starting(r.fout(), "drain iteration"),
                  std::vector<std::string>{" drain iteration, terms on, switched =  1 4 0"});
    }
    {
        SCOPED_TRACE("above the water table");
        DarcyRun r("darcy-drain-off", strip(6.0, 20));
        ASSERT_EQ(r.status, 0) << r.err();
        for (double h : right_heads(r, 10))
            EXPECT_NEAR(h, h0, 1e-11 * h0);
        auto wb = water_budget(r.dir);
        EXPECT_EQ(wb["drain,"][0], 0.0);
        EXPECT_EQ(wb["drain,"][1], 0.0);
        EXPECT_EQ(th::lines_starting(r.fout(), "drain iteration"),
                  (std::vector<std::string>{" drain iteration, terms on, switched =  1 0 4",
                                            " drain iteration, terms on, switched =  2 0 0"}));
    }
    {
        SCOPED_TRACE("a bound of one solve");
        DarcyRun r("darcy-drain-bound", strip(6.0, 1));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.aborts().back().rfind("*** ABORT: the drains did not settle", 0), 0u) << r.fout();
        EXPECT_NE(r.err().find("drains.txt"), std::string::npos) << r.err();
        EXPECT_FALSE(r.dir.exists("water_budget.csv"));
    }
}

// The water budget of a model with recharge, a pumping well named by
// groups.txt and an injection well that no group names (wells.txt, the
// pumping well inside its element, the other at an element's corner), a
// prescribed head, a river and a drain that drains part of its length, each
// named by groups.txt but the drain: every row is there under its group, each
// well gives its rate, the drain only takes water out, the recharge brings
// what the source integrates to, and in and out agree to round-off with the
// solver's tolerance at 1e-14.
TEST(Darcy2d, WaterBudgetClosesWithRechargeWellsRiverAndDrain)
{
    deck::DarcyCase c;
    c.g = {20, 10, 20.0, 10.0};
    c.Dxx = c.Dyy = 1.5;
    c.hleft = 10;
    c.right = 'R', c.level = 4, c.cond = 0.8;
    c.src = 0.02;
    c.tol = 1e-14;
    auto d = deck::darcy_deck(c);
    d["wells.txt"] = "2\n" + std::to_string(c.g.element(12, 4)) + " 0.2 -0.6 -0.5\n" +
                     std::to_string(c.g.element(5, 5)) + " -1 -1 0.125\n";
    deck::Text drains;
    (drains << c.g.nx << 20).nl();
    deck::side_edges(c.g, deck::Side::top,
                     [&](int e, int edge, double, double, double, double)
                     { (drains << edge << e << 9.0 << 9.0 << 0.6 << 0.6).nl(); });
    d["drains.txt"] = drains.s;
    const int ny = c.g.ny, nx = c.g.nx;
    d["groups.txt"] = "4\nwest BCs.txt 1 " + std::to_string(ny) + "\n\"north bank\" BCs.txt " + std::to_string(ny + 1) +
                      " " + std::to_string(ny + nx) + "\nstream rivers.txt 1 " + std::to_string(ny) +
                      "\npump wells.txt 1 1\n";
    DarcyRun r("darcy-water", d);
    ASSERT_EQ(r.status, 0) << r.err();
    ASSERT_TRUE(r.aborts().empty()) << r.fout();
    const auto drain_lines = th::lines_starting(r.fout(), "drain iteration");
    ASSERT_FALSE(drain_lines.empty());
    const auto last = th::numbers_after(drain_lines.back(), "switched = ");
    ASSERT_EQ(last.size(), 3u);
    EXPECT_GT(last[1], 0); // some drain terms on, not all
    EXPECT_LT(last[1], 2 * nx);
    EXPECT_EQ(last[2], 0);

    auto wb = water_budget(r.dir);
    const std::vector<std::string> want = {"recharge,",    "well,pump", "well,",        "D,west",          "N,north bank",
                                           "river,stream", "drain,",    "total,", "discrepancy,", "discrepancy_pct,"};
    std::vector<std::string> got;
    for (const auto& l : th::split_lines(r.dir.read("water_budget.csv")))
        got.push_back(l.substr(0, l.find(',', l.find(',') + 1)));
    EXPECT_EQ(std::vector<std::string>(got.begin() + 1, got.end()), want);
    EXPECT_EQ(wb["drain,"][0], 0.0);
    EXPECT_GT(wb["drain,"][1], 0.0);
    EXPECT_EQ(wb["N,north bank"][2], 0.0);
    EXPECT_NEAR(wb["recharge,"][0], c.src * c.g.Lx * c.g.Ly, 1e-14);
    EXPECT_EQ(wb["recharge,"][1], 0.0);
    EXPECT_EQ(wb["well,pump"], (std::array<double, 3>{0, 0.5, -0.5}));
    EXPECT_EQ(wb["well,"], (std::array<double, 3>{0.125, 0, 0.125}));
    double in = 0, out = 0;
    for (const auto& k : want)
        if (k != "total," && k.rfind("discrepancy", 0) != 0)
        {
            EXPECT_NEAR(wb[k][2], wb[k][0] - wb[k][1], 1e-15 * (wb[k][0] + wb[k][1]));
            in += wb[k][0], out += wb[k][1];
        }
    EXPECT_NEAR(wb["total,"][0], in, 1e-14 * in);
    EXPECT_NEAR(wb["total,"][1], out, 1e-14 * out);
    EXPECT_LT(std::fabs(wb["discrepancy,"][2]), 1e-11 * in);
    EXPECT_LT(std::fabs(wb["discrepancy_pct,"][2]), 1e-9);
}

// Faults of the optional files are listed with the other input checks, one
// line each, before the stop.
TEST(Darcy2d, RiverDrainAndGroupFaults)
{
    deck::DarcyCase c;
    c.g = {2, 1, 2.0, 1.0};
    c.right = 'R', c.level = 1, c.cond = 1;
    auto d = deck::darcy_deck(c);
    d["rivers.txt"] = "2\n2 2 1 1 1 1\n5 3 nan 1 -1 0\n";
    d["drains.txt"] = "1 0\n3 1 0 0 1 1\n";
    d["wells.txt"] = "2\n1 0.5 -0.5 -1\n3 1.5 0 nan\n";
    d["groups.txt"] = "6\nleft BCs.txt 1 1\nx(y) BCs.txt 2 2\nbed V.txt 1 1\nbed rivers.txt 2 3\n"
                      "top BCs.txt 1 3\nw wells.txt 2 3\n";
    DarcyRun r("darcy-site-faults", d);
    ASSERT_EQ(r.status, 0);
    const std::vector<std::string> want = {
        "*** ABORT: rivers.txt, edge 2: illegal element or local edge, BCe, BCi = 3 5",
        "*** ABORT: rivers.txt, edge 2: stage not a finite number = nan 1.0",
        "*** ABORT: rivers.txt, edge 2: conductance below 0 or not a finite number = -1.0 0.0",
        "*** ABORT: drains.txt: the bound of the drain iteration must be 1 or more, maxit = 0",
        "*** ABORT: wells.txt, record 3: element outside 1..Ne, e = 3",
        "*** ABORT: wells.txt, record 3: local coordinates outside [-1, 1], xi, eta = 1.5 0.0",
        "*** ABORT: wells.txt, record 3: rate that is not a finite number, Q = nan",
        "*** ABORT: groups.txt, record 3: a group name may not be empty nor hold quotes, commas, parentheses or "
        "control characters: \"x(y)\"",
        "*** ABORT: groups.txt, record 4: not an entry file of this program: \"V.txt\" (expected BCs.txt, "
        "rivers.txt, drains.txt, wells.txt)",
        "*** ABORT: groups.txt, record 5: entries 2 to 3 of rivers.txt are not a range within 1..2",
        "*** ABORT: groups.txt, record 6: entry 1 of BCs.txt is in two groups, \"left\" and \"top\"",
        "*** ABORT: groups.txt, record 7: entries 2 to 3 of wells.txt are not a range within 1..2",
        "*** ABORT: ierror = 12",
    };
    EXPECT_EQ(r.aborts(), want);
}
