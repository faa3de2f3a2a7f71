// The ready examples, and runs of the programs in-process.
#include "darcy2d/darcy2d.h"
#include "transport1d/transport1d.h"
#include "transport2d/transport2d.h"

#include "femkit/frame.h"

#include "support/run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace fs = std::filesystem;

// Every deck file of examples/ is what gendeck writes for that example (the
// examples given as model files are built by mkdeck when they run).
TEST(Examples, EveryDeckIsRegeneratedByGendeck)
{
    int decks = 0;
    for (const auto& ex : fs::directory_iterator(EXAMPLES_DIR))
    {
        if (!fs::exists(ex.path() / "finp.txt"))
            continue;
        const std::string name = ex.path().filename().string();
        SCOPED_TRACE(name);
        th::RunDir dir("example-" + name);
        ASSERT_EQ(
            std::system((std::string("'") + GENDECK_EXE + "' " + name + " '" + dir.path().string() + "'").c_str()), 0);
        for (const auto& f : fs::directory_iterator(ex.path()))
        {
            if (f.path().extension() != ".txt")
                continue; // READMEs and pictures
            EXPECT_TRUE(dir.exists(f.path().filename().string())) << f.path();
            std::ifstream in(f.path(), std::ios::binary);
            const std::string want((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_EQ(dir.read(f.path().filename().string()), want) << f.path();
        }
        ++decks;
    }
    EXPECT_EQ(decks, 3);
}

// A program run twice in one process writes the same files both times: no
// state survives a run (the output numbers start from 1 again).
TEST(InProcess, SecondRunWritesTheSameFiles)
{
    struct Case
    {
        const char* example;
        std::function<void(fk::Frame&)> run;
        const char* result;
    } cases[] = {
        {"darcy2d-rectangle", darcy2d::run, "post.msh"},
        {"transport2d-plume", transport2d::run, "post.msh"},
        {"transport1d-column", transport1d::run, "fc.txt"},
    };
    const fs::path here = fs::current_path();
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.example);
        th::RunDir dir(std::string("twice-") + k.example);
        fs::copy(fs::path(EXAMPLES_DIR) / k.example, dir.path(),
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        fs::current_path(dir.path());
        std::string first;
        for (int pass = 1; pass <= 2; ++pass)
        {
            EXPECT_EQ(fk::run_program(k.example, k.run), 0);
            if (pass == 1)
                first = dir.read(k.result);
        }
        fs::current_path(here);
        EXPECT_FALSE(first.empty());
        EXPECT_EQ(dir.read(k.result), first);
        EXPECT_EQ(dir.read("fdbg.txt").find("--- SOLVE"), std::string::npos);
    }
}
