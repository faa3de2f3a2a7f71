// No failure reported as a success: the real programs with their outputs on
// a full device, killed in the middle of a run, with time controls that are
// not numbers, degenerate elements, unreadable items, and the implicit form
// of the R boundary.
#include "tools/deck_transport1d.h"
#include "tools/deck_transport2d.h"

#include "support/messages.h"
#include "support/run.h"
#include "support/small_decks.h"

#include "femkit/io.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace
{

namespace fs = std::filesystem;
using th::aborts;

// Small decks of each program that end normally.
deck::Deck darcy_small()
{
    deck::DarcyCase c;
    c.g = {4, 2, 2.0, 1.0};
    return deck::darcy_deck(c);
}

using th::column_case;
using th::plane_case;

const std::string full = "No space left on device";

// A run directory with the deck written and the named outputs linked to /dev/full.
int run_on_full(th::RunDir& dir, const deck::Deck& d, const std::string& exe, const std::string& file)
{
    for (const auto& [name, text] : d)
        dir.write(name, text);
    fs::create_symlink("/dev/full", dir.path() / file);
    return dir.run(exe);
}

} // namespace

// ---------------------------------------------------------------- write failures

// Every output of every program on a full device, after a normal run and
// after an abort stop: one stderr line naming the file and the reason, and a
// non-zero status. Small files reach the device only when they are flushed
// or closed, large ones while they are written.
TEST(WriteFailure, EveryOutputOfEveryProgram)
{
    auto darcy_stop = darcy_small();
    darcy_stop["finp.txt"].replace(darcy_stop["finp.txt"].find("\n 1\n"), 4, "\n 0\n"); // Sx = 0
    auto t2d_stop = plane_case();
    t2d_stop.maxit = 0; // the first step stops; no R entries, so no hint
    auto t1d_jac = column_case();
    t1d_jac.x = {0, 0.1, 0.1, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0}; // element 2 of length 0
    auto t1d_stop = column_case();
    t1d_stop.maxit = 0;
    struct Case
    {
        const char* what;
        std::string exe, prog;
        deck::Deck deck;
        std::vector<std::string> files;
    } cases[] = {
        {"darcy2d", DARCY2D_EXE, "darcy2d", darcy_small(), {"fout.txt", "fdbg.txt", "post.msh", "solves.csv"}},
        {"darcy2d, validation stop",
         DARCY2D_EXE,
         "darcy2d",
         darcy_stop,
         {"fout.txt", "fdbg.txt", "post.msh", "solves.csv"}},
        {"transport2d",
         TRANSPORT2D_EXE,
         "transport2d",
         deck::transport2d_deck(plane_case()),
         {"fout.txt", "fdbg.txt", "post.msh", "budget.csv", "solves.csv"}},
        {"transport2d, iteration stop",
         TRANSPORT2D_EXE,
         "transport2d",
         deck::transport2d_deck(t2d_stop),
         {"fout.txt", "fdbg.txt", "post.msh", "budget.csv"}},
        {"transport1d",
         TRANSPORT1D_EXE,
         "transport1d",
         deck::column_deck(column_case()),
         {"fout.txt", "fdbg.txt", "fx.txt", "fc.txt", "ft.txt", "fqc.txt", "fqd.txt", "fj.txt", "fcount.txt",
          "budget.csv", "solves.csv"}},
        {"transport1d, Jacobian stop",
         TRANSPORT1D_EXE,
         "transport1d",
         deck::column_deck(t1d_jac),
         {"fout.txt", "fdbg.txt", "fx.txt", "budget.csv"}},
        {"transport1d, iteration stop",
         TRANSPORT1D_EXE,
         "transport1d",
         deck::column_deck(t1d_stop),
         {"fout.txt", "fdbg.txt", "fc.txt", "fj.txt", "budget.csv"}},
    };
    for (const auto& k : cases)
        for (const auto& file : k.files)
        {
            SCOPED_TRACE(std::string(k.what) + ": " + file);
            th::RunDir dir("full");
            EXPECT_EQ(run_on_full(dir, k.deck, k.exe, file), 1);
            EXPECT_EQ(dir.read("stderr"), k.prog + ": cannot write " + file + ": " + full + "\n");
        }
}

// A run that is killed keeps its log up to the end of the set-up and the
// trace marker and whole blocks of every output written before.
TEST(WriteFailure, KilledRunKeepsItsLogAndWholeBlocks)
{
    auto c = column_case();
    c.tmax = 1e7, c.dt = 1, c.dto = 1000; // runs for a long time
    th::RunDir dir("killed");
    for (const auto& [name, text] : deck::column_deck(c))
        dir.write(name, text);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
    {
        if (chdir(dir.path().c_str()) == 0)
            execl(TRANSPORT1D_EXE, TRANSPORT1D_EXE, static_cast<char*>(nullptr));
        _exit(127);
    }
    // wait for the second output marker
    const auto t0 = std::chrono::steady_clock::now();
    auto markers = [&]
    {
        const auto t = dir.read("fdbg.txt");
        return std::count(t.begin(), t.end(), '\n');
    };
    while (markers() < 3 && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(60))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    kill(pid, SIGKILL);
    int st = 0;
    waitpid(pid, &st, 0);
    ASSERT_TRUE(WIFSIGNALED(st)) << "the run ended before it was killed";
    const std::string log = dir.read("fout.txt");
    EXPECT_NE(log.find("1D FEM v54.4"), std::string::npos) << log;
    EXPECT_NE(log.find("maxit, Ctol ="), std::string::npos) << log;
    EXPECT_NE(log.find("Initialization time="), std::string::npos) << log;
    const auto dbg = th::split_lines(dir.read("fdbg.txt"));
    ASSERT_GE(dbg.size(), 3u);
    EXPECT_EQ(dbg[0], " --- MAIN ---");
    for (std::size_t i = 1; i < dbg.size(); ++i)
        EXPECT_EQ(dbg[i], " --- OUT ---");
    // the tables hold whole blocks (the parser fails on a table that ends
    // inside one), at least the outputs of the markers
    for (const char* table : {"fc.txt", "fj.txt"})
    {
        SCOPED_TRACE(table);
        EXPECT_GE(th::parse_table(dir.read(table), c.nodes()).size(), dbg.size() - 1); // results go to disk first
    }
}

// ---------------------------------------------------------------- values that are not numbers

// A run parameter that is not a number fails its check; the time controls
// must be finite. Each deck has exactly this one fault.
TEST(NonFinite, ControlsAreRefused)
{
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        const char* what;
        void (*set)(deck::TransportRun&, double);
        double value;
        std::string line;
    } cases[] = {
        {"tmax nan", [](deck::TransportRun& r, double v) { r.tmax = v; }, nan,
         "*** ABORT: tmax is not a finite number, tmax = nan"},
        {"tmax inf", [](deck::TransportRun& r, double v) { r.tmax = v; }, inf,
         "*** ABORT: tmax is not a finite number, tmax = inf"},
        {"dt nan", [](deck::TransportRun& r, double v) { r.dt = v; }, nan,
         "*** ABORT: dt is not a finite number, dt = nan"},
        {"dt inf", [](deck::TransportRun& r, double v) { r.dt = v; }, inf,
         "*** ABORT: dt is not a finite number, dt = inf"},
        {"dto nan", [](deck::TransportRun& r, double v) { r.dto = v; }, nan,
         "*** ABORT: dto is not a finite number, dto = nan"},
        {"dto -inf", [](deck::TransportRun& r, double v) { r.dto = v; }, -inf,
         "*** ABORT: dto is not a finite number, dto = -inf"},
        {"Ctol", [](deck::TransportRun& r, double v) { r.Ctol = v; }, nan,
         "*** ABORT: Ctol is not a number, Ctol = nan"},
        {"theta", [](deck::TransportRun& r, double v) { r.theta = v; }, nan, th::msg::theta},
        {"por", [](deck::TransportRun& r, double v) { r.por = v; }, nan, th::msg::por},
        {"Sx", [](deck::TransportRun& r, double v) { r.Sx = v; }, nan, th::msg::Sx_tc},
        {"tc", [](deck::TransportRun& r, double v) { r.tc = v; }, nan, th::msg::Sx_tc},
        {"Kappa", [](deck::TransportRun& r, double v) { r.Kappa = v; }, nan, th::msg::Kappa},
        {"fpar(1)", [](deck::TransportRun& r, double v) { r.fpar1 = v; }, nan, th::msg::fpar},
        {"fpar(2)", [](deck::TransportRun& r, double v) { r.fpar2 = v; }, nan, th::msg::fpar},
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.what);
        auto c2 = plane_case();
        k.set(c2, k.value);
        auto c1 = column_case();
        k.set(c1, k.value);
        const th::Run t2d("nan-t2d", TRANSPORT2D_EXE, deck::transport2d_deck(c2)),
            t1d("nan-t1d", TRANSPORT1D_EXE, deck::column_deck(c1));
        std::vector<std::string> want{k.line, th::msg::ierror(1)};
        EXPECT_EQ(t1d.status, 0) << t1d.err();
        EXPECT_EQ(t1d.aborts(), want);
        // the velocity over the porosity in the mesh part of post.msh, written before the checks
        if (std::string(k.what) == "por")
            want.push_back(th::msg::nonfinite("post.msh"));
        EXPECT_EQ(t2d.status, 0) << t2d.err();
        EXPECT_EQ(t2d.aborts(), want);
    }
    // darcy2d's Sx and tolerance
    for (const auto& [what, from, to, line] : {std::tuple<const char*, const char*, const char*, std::string>{
                                                   "Sx", "\n 1\n", "\n nan\n", "*** ABORT: Sx .le. 0"},
                                               {"fpar(1)", " 1e-10 1e-30", " nan 1e-30", th::msg::fpar}})
    {
        SCOPED_TRACE(what);
        auto d = darcy_small();
        d["finp.txt"].replace(d["finp.txt"].find(from), std::string(from).size(), to);
        th::Run r("nan-darcy", DARCY2D_EXE, d);
        EXPECT_EQ(r.status, 0) << r.err();
        EXPECT_EQ(r.aborts(), (std::vector<std::string>{line, th::msg::ierror(1)}));
    }
}

// A finite deck whose results overflow: the velocity over the porosity is
// infinite. The run stops at the end of the set-up, naming the result file.
TEST(NonFinite, ResultsThatAreNotNumbersStopTheRun)
{
    auto c2 = plane_case();
    c2.Vx = 1e308, c2.por = 0.5;
    auto c1 = column_case();
    c1.v = 1e308, c1.por = 0.5;
    const th::Run runs[] = {{"overflow-t2d", TRANSPORT2D_EXE, deck::transport2d_deck(c2)},
                            {"overflow-t1d", TRANSPORT1D_EXE, deck::column_deck(c1)}};
    // (in 2D the SUPG weights, and so the storage weights of the budget, are
    // not numbers either)
    const std::vector<std::string> want[] = {{th::msg::nonfinite("post.msh"), th::msg::nonfinite("budget.csv")},
                                             {th::msg::nonfinite("fqc.txt"), th::msg::nonfinite("fj.txt")}};
    for (int k = 0; k < 2; ++k)
    {
        const auto& r = runs[k];
        EXPECT_EQ(r.status, 0) << r.err();
        EXPECT_EQ(r.aborts(), want[k]);
        EXPECT_EQ(r.fout().find("Initialization time="), std::string::npos);
    }
    // a stop for another reason after such a value was written says so too
    c2.ipar2 = 4;
    th::Run other("overflow-other", TRANSPORT2D_EXE, deck::transport2d_deck(c2));
    EXPECT_EQ(other.aborts(),
              (std::vector<std::string>{th::msg::ipar2, th::msg::ierror(1), th::msg::nonfinite("post.msh")}));
}

// ---------------------------------------------------------------- degenerate elements

// An element whose Jacobian is positive at its Gauss points but not at a
// corner: two corners on one node (0 there), or a reflex corner. Both 2D
// programs refuse it, naming the element and the corner.
TEST(DegenerateElement, CornerJacobianIsRefused)
{
    // the 2 x 2 grid of the unit square
    const std::string elements = " 1 1 2 5 4 1\n 2 2 3 6 5 1\n 3 4 5 8 7 1\n 4 5 6 9 8 1\n";
    std::string nodes;
    for (int n = 0; n < 9; ++n)
        nodes += " " + std::to_string(n + 1) + " " + std::to_string(0.5 * (n % 3)) + " " +
                 std::to_string(0.5 * (n / 3)) + " 0\n";
    auto corner = [](int e, int k, const char* jac)
    {
        return "*** ABORT: Jac <= 0 at a corner (degenerate or non-convex element), e, k, Jac = " + std::to_string(e) +
               " " + std::to_string(k) + " " + jac;
    };
    struct Case
    {
        const char* what;
        std::string elements, nodes;
        std::vector<std::string> lines;
    } cases[] = {
        {"element 4: corners 3 and 4 on node 9",
         " 1 1 2 5 4 1\n 2 2 3 6 5 1\n 3 4 5 8 7 1\n 4 5 6 9 9 1\n",
         nodes,
         {corner(4, 3, "0.0"), corner(4, 4, "0.0")}},
        {"element 1: reflex corner 3",
         elements,
         " 1 0 0 0\n 2 0.5 0 0\n 3 1 0 0\n 4 0 0.5 0\n 5 0.2 0.2 0\n 6 1 0.5 0\n 7 0 1 0\n 8 0.5 1 0\n 9 1 1 0\n",
         {corner(1, 3, "-0.012499999999999997")}},
    };
    auto t = plane_case();
    t.g = {2, 2, 1.0, 1.0};
    t.left.type = 'N';
    deck::DarcyCase dc;
    dc.g = {2, 2, 1.0, 1.0};
    for (const auto& k : cases)
        for (auto [exe, d] :
             {std::pair{DARCY2D_EXE, deck::darcy_deck(dc)}, std::pair{TRANSPORT2D_EXE, deck::transport2d_deck(t)}})
        {
            SCOPED_TRACE(std::string(k.what) + ", " + exe);
            d["elements.txt"] = k.elements;
            d["nodes.txt"] = k.nodes;
            th::Run r("degenerate", exe, d);
            EXPECT_EQ(r.status, 0) << r.err();
            auto want = k.lines;
            want.push_back(th::msg::ierror(static_cast<int>(k.lines.size())));
            EXPECT_EQ(r.aborts(), want);
            EXPECT_EQ(r.dir.read("post.msh").find("nan"), std::string::npos);
        }
}

// ---------------------------------------------------------------- readable messages

// The reader's messages: items echoed with non-printable bytes escaped and
// long ones cut, a byte-order mark skipped, line 1 for an empty file, and an
// input that is not a regular file named as such.
TEST(ReaderMessages, EscapedCutAndNamed)
{
    struct Case
    {
        const char* what;
        std::string text;
        std::string message; // "" when the records read
    } cases[] = {
        {"control and high bytes", "1 2\n3 \x1b[2J\x7f\xff\"\\\n",
         "line 2 (record 2): expected an integer, "
         "found \"\\x1b[2J\\x7f\\xff\\\"\\\\\""},
        {"long item", "1 2\n3 " + std::string(100, 'x') + "\n",
         "found \"" + std::string(40, 'x') + "...\" (100 bytes)"},
        {"byte-order mark", "\xEF\xBB\xBF 1 2\n3 4\n", ""},
        {"empty file", "", "line 1 (record 1): expected an integer, found end of file"},
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.what);
        th::RunDir d("reader-messages");
        d.write("in.txt", k.text);
        int a = 0, b = 0, x = 0, y = 0;
        try
        {
            fk::Reader r((d.path() / "in.txt").string());
            r.record(a, b);
            r.record(x, y);
            EXPECT_EQ(k.message, "");
            EXPECT_EQ(std::vector<int>({a, b, x, y}), std::vector<int>({1, 2, 3, 4}));
        }
        catch (const fk::IoError& e)
        {
            EXPECT_NE(k.message, "");
            EXPECT_NE(e.msg.find(k.message), std::string::npos) << e.msg;
        }
    }
    th::RunDir d("reader-kinds");
    fs::create_directory(d.path() / "dir.txt");
    ASSERT_EQ(mkfifo((d.path() / "fifo.txt").c_str(), 0600), 0);
    for (const auto& [file, why] :
         {std::pair{"dir.txt", "is a directory"}, std::pair{"fifo.txt", "not a regular file"}})
        try
        {
            fk::Reader r((d.path() / file).string());
            ADD_FAILURE() << file << " opened";
        }
        catch (const fk::IoError& e)
        {
            EXPECT_NE(e.msg.find(std::string(file) + ": " + why), std::string::npos) << e.msg;
        }
}

// The same on the real programs: an input that is a directory, an item with
// control bytes, and a deck whose files start with a byte-order mark, which
// runs as without it.
TEST(ReaderMessages, OnThePrograms)
{
    const auto plain = deck::column_deck(column_case());
    th::Run ref("bom-ref", TRANSPORT1D_EXE, plain);
    ASSERT_EQ(ref.status, 0) << ref.err();
    auto bom = plain;
    for (auto& [name, text] : bom)
        text = "\xEF\xBB\xBF" + text;
    th::Run r("bom", TRANSPORT1D_EXE, bom);
    EXPECT_EQ(r.status, 0) << r.err();
    EXPECT_EQ(r.dir.read("fc.txt"), ref.dir.read("fc.txt"));

    th::RunDir dir("input-dir");
    for (const auto& [name, text] : darcy_small())
        if (name != "nodes.txt")
            dir.write(name, text);
    fs::create_directory(dir.path() / "nodes.txt");
    EXPECT_EQ(dir.run(DARCY2D_EXE), 1);
    EXPECT_EQ(dir.read("stderr"), "darcy2d: cannot open input file nodes.txt: is a directory\n");

    auto d = deck::transport2d_deck(plane_case());
    d["V.txt"].replace(d["V.txt"].find(" 1 1 0"), 6, " 1 1\x07\x01 0");
    th::Run bad("control-bytes", TRANSPORT2D_EXE, d);
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err(), "transport2d: V.txt, line 1 (record 1): expected a real number, found \"1\\x07\\x01\"\n");
}

// ---------------------------------------------------------------- shipped decks

// Every deck the project ships or generates for the benchmark has a product
// limit suited to its size: 4 Nn, at least 1000.
TEST(ShippedDecks, HaveAProductLimit)
{
    // gendeck's arguments before and after the folder
    for (const auto& [head, tail] : {std::pair{"darcy2d-rectangle", ""},
                                     {"transport2d-plume", ""},
                                     {"transport1d-column", ""},
                                     {"darcy2d 20", ""},
                                     {"darcy2d-hetero 20", ""},
                                     {"transport2d 20", ""},
                                     {"transport2d 20", "full"},
                                     {"transport1d 2000", ""}})
    {
        SCOPED_TRACE(std::string(head) + " " + tail);
        th::RunDir dir("shipped");
        const std::string cmd = std::string("'") + GENDECK_EXE + "' " + head + " '" + dir.path().string() + "' " + tail;
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        const auto finp = th::split_lines(dir.read("finp.txt"));
        const int Nn = static_cast<int>(th::reals(finp[0])[1]);
        const bool flow = finp.size() == 5;
        const auto controls = th::reals(finp[flow ? 3 : 5]);
        ASSERT_EQ(controls.size(), 3u);
        EXPECT_EQ(controls[2], std::max(1000, 4 * Nn));
    }
}

// ---------------------------------------------------------------- the R boundary

namespace
{

// The concentrations of every output of a run, in file order.
std::vector<double> concentrations(const th::Run& r, bool oned)
{
    std::vector<double> c;
    if (oned)
    {
        for (const auto& l : th::split_lines(r.dir.read("fc.txt")))
            if (l.rfind(" n    =", 0) != 0 && l.rfind(" time =", 0) != 0 && l.rfind(" C(", 0) != 0)
                for (double v : th::reals(l))
                    c.push_back(v);
        return c;
    }
    const th::Msh m = r.msh();
    for (const auto* b : m.named("C1"))
        for (const auto& row : b->rows)
            c.push_back(row[0]);
    return c;
}

double largest_difference(const std::vector<double>& a, const std::vector<double>& b)
{
    EXPECT_EQ(a.size(), b.size());
    double d = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        d = std::max(d, std::fabs(a[i] - b[i]));
    return d;
}

// R inlets: a column fed through its first end (g = u C_in with the outward
// velocity u = -v, C_in = 1), and the plane through its left side.
deck::Column column_inlet(double courant, int steps)
{
    auto c = column_case();
    c.ne = 20, c.v = 1, c.D = 0.01;
    const double h = c.L / c.ne;
    c.theta = 0.5;
    c.dt = courant * h / (c.theta * c.v); // theta |u| dt / h = courant
    c.tmax = steps * c.dt, c.dto = 4 * c.dt;
    c.first = {'R', {-c.v, 0, 0}};
    c.fpar1 = 1e-15, c.fpar2 = 1e-30;
    c.maxit = 200, c.Ctol = 1e-11;
    return c;
}

deck::Transport2dCase plane_inlet(double courant, int steps)
{
    auto c = plane_case();
    const double h = c.g.Lx / c.g.nx;
    c.theta = 0.5;
    c.dt = courant * h / (c.theta * c.Vx);
    c.tmax = steps * c.dt, c.dto = 4 * c.dt;
    c.left.type = 'R';
    c.left.value = [](int, double, double) { return -1.0; };
    c.fpar1 = 1e-15, c.fpar2 = 1e-30;
    c.maxit = 200, c.Ctol = 1e-11;
    return c;
}

const std::string hint_lagged = "hint: the boundary/source iteration with R entries did not settle (fout.txt): try a "
                                "shorter dt, a larger maxit or r_boundary = implicit in solver.txt\n";

} // namespace

// Where the lagged iteration converges, the implicit form gives its result
// within Ctol, with a memory term too, and "lagged" in solver.txt is the
// default; at theta |u| dt / h = 1 the lagged iteration diverges (the abort
// line and the hint), the implicit form converges in two iterations.
TEST(RBoundary, ImplicitFormMatchesTheLaggedOneAndConvergesWhereItDiverges)
{
    auto memory = column_inlet(0.05, 20);
    memory.materials = {{1.0, {{0.3, 2.0}}}};
    struct Case
    {
        const char* what;
        const char* exe;
        deck::Deck slow, fast; // theta |u| dt / h = 0.05 and 1
        double Ctol;
        bool oned;
    } cases[] = {
        {"transport1d", TRANSPORT1D_EXE, deck::column_deck(column_inlet(0.05, 20)),
         deck::column_deck(column_inlet(1.0, 100)), 1e-11, true},
        {"transport1d, memory term", TRANSPORT1D_EXE, deck::column_deck(memory), deck::Deck{}, 1e-11, true},
        {"transport2d", TRANSPORT2D_EXE, deck::transport2d_deck(plane_inlet(0.05, 20)),
         deck::transport2d_deck(plane_inlet(1.0, 100)), 1e-11, false},
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.what);
        auto lagged_file = k.slow, implicit = k.slow;
        lagged_file["solver.txt"] = "r_boundary = lagged\n";
        implicit["solver.txt"] = "r_boundary = implicit\n";
        th::Run lagged("r-lagged", k.exe, k.slow), named("r-named", k.exe, lagged_file),
            impl("r-implicit", k.exe, implicit);
        for (const th::Run* r : {&lagged, &named, &impl})
        {
            ASSERT_EQ(r->status, 0) << r->err();
            ASSERT_EQ(r->aborts(), std::vector<std::string>{});
        }
        EXPECT_EQ(named.dir.read(k.oned ? "fc.txt" : "post.msh"), lagged.dir.read(k.oned ? "fc.txt" : "post.msh"));
        const auto cl = concentrations(lagged, k.oned), ci = concentrations(impl, k.oned);
        EXPECT_GT(*std::max_element(cl.begin(), cl.end()), 0.5); // the inlet feeds the domain
        EXPECT_LE(largest_difference(cl, ci), k.Ctol);
        EXPECT_NE(impl.fout().find(" r_boundary = implicit"), std::string::npos);
        if (k.fast.empty())
            continue;
        th::Run diverge("r-diverge", k.exe, k.fast);
        EXPECT_EQ(diverge.status, 0);
        ASSERT_EQ(diverge.aborts().size(), 1u);
        EXPECT_EQ(diverge.aborts()[0].rfind("*** ABORT: BC/source converge failure. it, Cerrmax = 201", 0), 0u);
        EXPECT_EQ(diverge.err(), hint_lagged);
        auto fast = k.fast;
        fast["solver.txt"] = "r_boundary = implicit\n";
        th::Run converge("r-converge", k.exe, fast);
        EXPECT_EQ(converge.status, 0) << converge.err();
        EXPECT_EQ(converge.aborts(), std::vector<std::string>{});
        // the inlet concentration everywhere after many pore volumes
        const auto c = concentrations(converge, k.oned);
        const std::size_t Nn = k.oned ? 21 : 15;
        ASSERT_GE(c.size(), Nn);
        for (std::size_t i = c.size() - Nn; i < c.size(); ++i)
            EXPECT_NEAR(c[i], 1.0, 1e-3);
        // two iterations a step: the solve, then the one that finds no change
        fast["finp.txt"].replace(fast["finp.txt"].find(" 200 1e-11"), 10, " 2 1e-11");
        th::Run two("r-two", k.exe, fast);
        EXPECT_EQ(two.aborts(), std::vector<std::string>{});
        fast["finp.txt"].replace(fast["finp.txt"].find(" 2 1e-11"), 8, " 1 1e-11");
        th::Run one("r-one", k.exe, fast);
        ASSERT_EQ(one.aborts().size(), 1u);
        EXPECT_EQ(one.err(), "hint: the boundary/source iteration with R entries did not settle (fout.txt): try a "
                             "shorter dt or a larger maxit\n");
    }
}
