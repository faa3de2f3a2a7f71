// femkit_bench PROGRAM DIR: runs one program in-process on the deck in DIR
// and prints one line of figures: the set-up and total processor times of
// the run's log, the solves, matrix-vector products and processor seconds of
// the solver, the processor seconds of the preconditioner's set-up, and the
// peak resident memory.
#include "darcy2d/darcy2d.h"
#include "femkit/frame.h"
#include "transport1d/transport1d.h"
#include "transport2d/transport2d.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <string>

static double logged_time(const char* label)
{
    std::ifstream f("fout.txt");
    std::string l;
    double t = -1;
    while (std::getline(f, l))
        if (l.rfind(std::string(" ") + label, 0) == 0)
            t = std::stod(l.substr(std::string(label).size() + 1));
    return t;
}

// Nt, from the line after "tmax, dt, dto, Nt" (0 when there is none).
static int logged_steps()
{
    std::ifstream f("fout.txt");
    std::string l;
    while (std::getline(f, l))
        if (l == " tmax, dt, dto, Nt" && std::getline(f, l))
        {
            const auto p = l.find_last_of(' ');
            return std::stoi(l.substr(p + 1));
        }
    return 0;
}

int main(int argc, char** argv)
{
    const std::map<std::string, std::function<void(fk::Frame&)>> programs = {
        {"darcy2d", darcy2d::run},
        {"transport1d", transport1d::run},
        {"transport2d", transport2d::run},
    };
    if (argc != 3 || !programs.count(argv[1]))
    {
        std::fprintf(stderr, "usage: femkit_bench PROGRAM DIR, PROGRAM one of:");
        for (const auto& p : programs)
            std::fprintf(stderr, " %s", p.first.c_str());
        std::fprintf(stderr, "\n");
        return 2;
    }
    if (chdir(argv[2]) != 0)
    {
        std::perror(argv[2]);
        return 2;
    }
    fk::SolveCounts s;
    const int rc = fk::run_program(argv[1], programs.at(argv[1]), &s);
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("setup=%.3f total=%.3f steps=%d solves=%ld products=%ld solve=%.3f prec=%.3f maxrss_kb=%ld status=%d\n",
                logged_time("Initialization time="), logged_time("Total time="), logged_steps(), s.solves, s.products,
                s.seconds, s.prec_seconds, ru.ru_maxrss, rc);
    return rc;
}
