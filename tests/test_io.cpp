// The free-format reader and writer, the problem-size header and the
// node-to-material table.
#include "femkit/frame.h"
#include "femkit/io.h"
#include "femkit/nodemat.h"
#include "femkit/partition.h"
#include "femkit/quad.h"

#include "support/run.h"

#include <gtest/gtest.h>

#include <cmath>
#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

using namespace fk;

// The record boundaries that the ranks of a parallel run find, each in its
// chunk of the file's bytes, composed in chunk order: a reader placed at the
// start of record k reads what a reader from the file's start reads there.
TEST(Reader, RecordScanOfChunksFindsEveryRecordStart)
{
    th::RunDir d("scan");
    // items of one character, each first item of a record a letter of its own
    const char* texts[] = {
        "a b c\nd e f junk\ng h i\n",                              // one record a line, items behind
        "a\nb\nc\nd\ne\nf\ng\nh\ni\nj\nk\nl\n",                         // one item a line: the ways never meet
        "\xEF\xBB\xBF" "a b\n\nc\nd 'x y' f g\n\n\nh, i,\tj x\nk l\nm", // mark, empty lines, quotes, no last line end
        "a b c d e f g\nh i j\nk\nl m\nn o p q\n",                  // records ending inside long lines
    };
    // and records laid over 1 to 3 lines in turn, so that many chunks are
    // entered inside one: record k's items k, k+1, k+2 as letters
    std::string laid;
    for (int k = 0; k < 60; ++k)
    {
        const char a = static_cast<char>('a' + k % 26), b = static_cast<char>('a' + (k + 1) % 26),
                   c = static_cast<char>('a' + (k + 2) % 26);
        const std::string it[] = {std::string(1, a), std::string(1, b), std::string(1, c)};
        if (k % 3 == 0)
            laid += it[0] + " " + it[1] + " " + it[2] + " more\n";
        else if (k % 3 == 1)
            laid += it[0] + "\n" + it[1] + " " + it[2] + "\n";
        else
            laid += it[0] + "\n\n" + it[1] + "\n" + it[2] + "\n";
    }
    // and lines longer than the reader's block of a megabyte, so that records
    // and lines cross its ends
    std::string wide;
    for (int k = 0; k < 8; ++k)
    {
        const char a = static_cast<char>('a' + k);
        wide += std::string(1, a) + (k == 3 ? "\n" : " ") + "b c " + std::string(k == 5 ? 2600000 : 350000, 'z') + "\n";
    }
    std::vector<std::string> all(std::begin(texts), std::end(texts));
    all.push_back(laid);
    all.push_back(wide);
    for (const std::string& text : all)
    {
        SCOPED_TRACE(text.substr(0, 200));
        d.write("in.txt", text);
        const std::string name = (d.path() / "in.txt").string();
        const std::int64_t size = static_cast<std::int64_t>(text.size());
        // the first item of every record, read from the start
        std::vector<std::string> first;
        {
            Reader r(name);
            try
            {
                for (;;)
                {
                    char c1, c2, c3;
                    r.record(c1, c2, c3);
                    first.push_back(std::string(1, c1));
                }
            }
            catch (const IoError&)
            {
            }
        }
        for (int P = 1; P <= 9; ++P)
        {
            int state = 0;
            long records = 0, lines = 0;
            std::size_t k = 0;
            for (int q = 0; q < P; ++q)
            {
                const RecordScan sc = scan_records(name, 3, size * q / P, size * (q + 1) / P);
                for (long j = 1; j <= sc.started[static_cast<std::size_t>(state)]; ++j, ++k)
                {
                    const RecordScan::Start at = sc.start(state, j);
                    Reader r(name, at.offset, lines + at.line, records + j - 1);
                    char c1, c2, c3;
                    if (k < first.size())
                    {
                        r.record(c1, c2, c3);
                        EXPECT_EQ(std::string(1, c1), first[k]) << "record " << k + 1 << ", " << P << " chunks";
                    }
                }
                records += sc.started[static_cast<std::size_t>(state)];
                lines += sc.lines;
                state = sc.exit[static_cast<std::size_t>(state)];
            }
            EXPECT_GE(static_cast<std::size_t>(records), first.size()) << P << " chunks";
            EXPECT_LE(static_cast<std::size_t>(records), first.size() + 1) << P << " chunks"; // a last record cut short
        }
    }
}

TEST(Reader, AcceptsTheFormsDecksCarry)
{
    th::RunDir d("reader");
    d.write("in.txt", "  1, 2.5   .5 5. 1e-3 1.0E+2 1.0D-6 1.0d-6 -3 +4   trailing text 99\n"
                      "'D' \"N\" R 'x'\n"
                      "7\n\n  8,\t9  ignored\n"
                      "10 11\n");
    Reader r((d.path() / "in.txt").string());
    int i1, i2, i3;
    double a, b, c, e, f, g, h, k;
    char t1, t2, t3, t4;
    r.record(i1, a, b, c, e, f, g, h, i2, i3);
    EXPECT_EQ(i1, 1);
    EXPECT_EQ(a, 2.5);
    EXPECT_EQ(b, 0.5);
    EXPECT_EQ(c, 5.0);
    EXPECT_EQ(e, 1e-3);
    EXPECT_EQ(f, 100.0);
    EXPECT_EQ(g, 1e-6);
    EXPECT_EQ(h, 1e-6);
    EXPECT_EQ(i2, -3);
    EXPECT_EQ(i3, 4);
    r.record(t1, t2, t3, t4); // quoted or bare one-character items
    EXPECT_EQ(std::string({t1, t2, t3, t4}), "DNRx");
    // a record with too few items goes on over the next lines, blank ones too
    r.record(i1, a, k);
    EXPECT_EQ(i1, 7);
    EXPECT_EQ(a, 8.0);
    EXPECT_EQ(k, 9.0);
    // the rest of the last line was dropped: the next read starts at "10"
    r.record(i1);
    EXPECT_EQ(i1, 10);
}

TEST(Reader, ErrorsNameFileLineAndWhatWasExpected)
{
    struct Case
    {
        const char* text;
        const char* expect; // part of the message
    };
    const Case cases[] = {
        {"1 2\n3 4.5\n", "line 2 (record 2): expected an integer, found \"4.5\""},
        {"1 2\n3 D\n", "line 2 (record 2): expected an integer, found \"D\""},
        {"1 2\n3\n", "line 2 (record 2): expected an integer, found end of file"},
        {"1 2\n3 99999999999\n", "expected an integer within 32 bits, found \"99999999999\""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        th::RunDir d("reader-errors");
        d.write("in.txt", c.text);
        Reader r((d.path() / "in.txt").string());
        int a, b, x, y;
        r.record(a, b);
        try
        {
            r.record(x, y);
            ADD_FAILURE() << "no error";
        }
        catch (const IoError& e)
        {
            EXPECT_NE(e.msg.find("in.txt"), std::string::npos) << e.msg;
            EXPECT_NE(e.msg.find(c.expect), std::string::npos) << e.msg;
        }
    }
    // a real where a letter stands
    th::RunDir d("reader-real");
    d.write("in.txt", "1.0 x\n");
    Reader r((d.path() / "in.txt").string());
    double u, v;
    EXPECT_THROW(r.record(u, v), IoError);
    EXPECT_THROW(Reader((d.path() / "missing.txt").string()), IoError);
}

TEST(Writer, FreeFormatReadsBackExactly)
{
    th::RunDir d("writer");
    const double vals[] = {0.1, 1.0 / 3.0, -2.5e-300, 1e22, 6.02214076e23, 0.0, 1.0};
    {
        Out o((d.path() / "out.txt").string());
        o.line("x =", vals[0], vals[1], vals[2], vals[3], vals[4], vals[5], vals[6], 42, 'D');
    }
    const std::string s = d.read("out.txt");
    ASSERT_EQ(s.substr(0, 5), " x = ");
    Reader r((d.path() / "out.txt").string());
    char x, eq;
    double back[7];
    int n;
    char c;
    r.record(x, eq, back[0], back[1], back[2], back[3], back[4], back[5], back[6], n, c);
    for (int k = 0; k < 7; ++k)
        EXPECT_EQ(back[k], vals[k]);
    EXPECT_EQ(n, 42);
    EXPECT_EQ(c, 'D');
    EXPECT_NE(s.find(" 1.0 42 D"), std::string::npos) << s; // a real always looks like one
}

TEST(NodeMats, CountsMaterialsAndReportsEveryOverflow)
{
    // three elements; nodes 2 and 5 are in all three, node 7 in none
    IMatA ie("ie", {3, 5});
    const int conn[3][5] = {{1, 2, 5, 4, 7}, {2, 3, 6, 5, 8}, {2, 3, 6, 5, 9}};
    for (int e = 1; e <= 3; ++e)
        for (int k = 1; k <= 5; ++k)
            ie(e, k) = conn[e - 1][k - 1];
    th::RunDir d("nodemat");
    {
        IMatA nodemat("nodemat", {7, 4});
        Out log((d.path() / "log").string());
        build_node_mats(log, 3, 7, 3, 4, ie, nodemat);
        EXPECT_EQ(nodemat(2, 1), 3);
        EXPECT_EQ(nodemat(2, 2), 7);
        EXPECT_EQ(nodemat(2, 3), 8);
        EXPECT_EQ(nodemat(2, 4), 9);
        EXPECT_EQ(nodemat(1, 1), 1);
        EXPECT_EQ(nodemat(7, 1), 0); // used by no element
        EXPECT_THROW(check_used_nodes(log, 7, nodemat), Stop);
    }
    EXPECT_EQ(d.read("log"), " *** ABORT: node belongs to no element, n =  7\n *** ABORT: ierror =  1\n");
    {
        IMatA nodemat("nodemat", {7, 3});
        Out log((d.path() / "log2").string());
        EXPECT_THROW(build_node_mats(log, 3, 7, 2, 4, ie, nodemat), Stop);
    }
    EXPECT_EQ(d.read("log2"), " *** ABORT: nmat overflow at n= 2\n *** ABORT: nmat overflow at n= 5\n"
                              " *** ABORT: ierror =  2\n");
}

TEST(Partition, FreeNodesFirstThenPrescribed)
{
    // 2 x 1 elements: nodes 1 2 3 / 4 5 6; element 1 = (1,2,5,4), 2 = (2,3,6,5)
    IMatA ie("ie", {2, 5});
    const int conn[2][5] = {{1, 2, 5, 4, 1}, {2, 3, 6, 5, 1}};
    for (int e = 1; e <= 2; ++e)
        for (int k = 1; k <= 5; ++k)
            ie(e, k) = conn[e - 1][k - 1];
    struct Entry
    {
        int edge, elem;
        char type;
    };
    struct Case
    {
        const char* name;
        std::vector<Entry> bc;
        int nD;
        std::vector<int> order; // nodes by position
    };
    const std::vector<Case> cases = {
        {"no D entries", {{1, 1, 'N'}, {2, 2, 'R'}}, 0, {1, 2, 3, 4, 5, 6}},
        {"shared corner counted once", {{1, 1, 'D'}, {1, 2, 'D'}}, 3, {4, 5, 6, 1, 2, 3}},
        {"edge 4 marks corners 4 and 1", {{4, 1, 'D'}}, 2, {2, 3, 5, 6, 1, 4}},
        {"every node prescribed", {{1, 1, 'D'}, {3, 1, 'D'}, {2, 2, 'D'}}, 6, {1, 2, 3, 4, 5, 6}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const int Nb = static_cast<int>(c.bc.size());
        IArr BCi("BCi", {Nb});
        IMatA BCe("BCe", {Nb, 3});
        CharArr BCtype("BCtype", {Nb});
        for (int i = 1; i <= Nb; ++i)
        {
            BCi(i) = c.bc[i - 1].edge;
            BCe(i, 3) = c.bc[i - 1].elem;
            BCtype(i) = c.bc[i - 1].type;
            edge_nodes(ie, BCe(i, 3), BCi(i), BCe(i, 1), BCe(i, 2)); // as the programs fill them
        }
        Partition part(6);
        bc_order(BCe, 2, BCtype, part);
        EXPECT_EQ(part.nfree, 6 - c.nD);
        for (int p = 1; p <= 6; ++p)
        {
            EXPECT_EQ(part.iperm(p), c.order[p - 1]);
            EXPECT_EQ(part.iperm(6 + part.iperm(p)), p);
        }
    }
}

TEST(Frame, SubnormalsAreFlushedToZero)
{
#if defined(__x86_64__)
    const unsigned saved = _mm_getcsr();
    volatile double tiny = 1e-300, scale = 1e-10, sub = 5e-324;
    EXPECT_GT(tiny * scale, 0.0); // a subnormal result before
    flush_subnormals();
    EXPECT_EQ(tiny * scale, 0.0); // flushed result
    EXPECT_EQ(sub * 1.0, 0.0);    // subnormal operand taken as zero
    _mm_setcsr(saved);
#else
    GTEST_SKIP() << "flush mode checked on x86-64 only";
#endif
}
