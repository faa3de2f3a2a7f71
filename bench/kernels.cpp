// femkit_kernels [N [REPEATS]]: the sparse kernels of a solve against the
// memory-bandwidth floor of the bytes they must move. The matrix is that of
// a mesh of N x N bilinear quadrilaterals (default 1000), in the pattern the
// programs assemble (csr_pattern, the nodes numbered row by row), reduced to
// its free rows with the left side prescribed as a transport deck's inlet.
//
// The floor of a kernel is the bytes it must move over the bandwidth of a
// stream triad on arrays as large as the matrix: the product y = A x reads
// the values and columns of A (12 bytes per entry), its row starts (4 bytes
// per row) and x, and writes y (8 bytes per row each); a triangular solve of
// ILU(0) reads the values and columns of its factor (L, or U with its
// reciprocal pivots), its row starts, x and writes y. Each line gives the
// median time of the kernel, its floor, their ratio and the bandwidth the
// kernel reached.
#include "femkit/csr.h"
#include "femkit/ilu.h"
#include "femkit/nodemat.h"
#include "femkit/partition.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace
{

double seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The median wall time of `reps` calls of f.
double median_time(int reps, const std::function<void()>& f)
{
    std::vector<double> t;
    for (int r = 0; r < reps; ++r)
    {
        const double t0 = seconds();
        f();
        t.push_back(seconds() - t0);
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

// Bytes per second of a stream triad a(i) = b(i) + s c(i) on arrays of n
// doubles, counted as 24 bytes per i: the best of reps (the machine's
// bandwidth as loaded as it is, not its noise).
double triad_bandwidth(std::size_t n, int reps)
{
    std::vector<double> a(n, 0.0), b(n, 1.0), c(n, 2.0);
    double best = 1e30;
    for (int r = 0; r < reps; ++r)
    {
        const double t0 = seconds();
        const double s = 0.5 + r;
        double* __restrict pa = a.data();
        const double* __restrict pb = b.data();
        const double* __restrict pc = c.data();
        for (std::size_t i = 0; i < n; ++i)
            pa[i] = pb[i] + s * pc[i];
        best = std::min(best, seconds() - t0);
    }
    if (a[n / 2] < 0) // keeps the loop
        std::puts("");
    return 24.0 * static_cast<double>(n) / best;
}

} // namespace

int main(int argc, char** argv)
{
    const int N = argc > 1 ? std::atoi(argv[1]) : 1000, reps = argc > 2 ? std::atoi(argv[2]) : 21;
    const int nx = N + 1, Nn = nx * nx, Ne = N * N;

    // The mesh and the assembled pattern, values of a diagonally dominant
    // transport system (a mass and a stiffness part).
    fk::IMatA ie("ie", {Ne, 5});
    for (int j = 0; j < N; ++j)
        for (int i = 0; i < N; ++i)
        {
            const int e = j * N + i + 1, a = j * nx + i + 1;
            ie(e, 1) = a;
            ie(e, 2) = a + 1;
            ie(e, 3) = a + 1 + nx;
            ie(e, 4) = a + nx;
            ie(e, 5) = 1;
        }
    fk::Out quiet;
    quiet.open_memory("fout.txt");
    fk::IMatA nodemat("nodemat", {Nn, 5});
    fk::build_node_mats(quiet, Ne, Nn, 4, 4, ie, nodemat);
    auto P = std::make_shared<fk::Pattern>();
    fk::csr_pattern(Ne, Nn, 4, ie, nodemat, 9 * Nn, *P);
    fk::Csr A("system matrix", P);
    for (int i = 1; i <= Nn; ++i)
        for (int k = A.ia(i); k < A.ia(i + 1); ++k)
            A.a(k) = A.ja(k) == i ? 4.0 : -0.3 - 0.01 * ((i + A.ja(k)) % 7);
    fk::Partition part(Nn);
    fk::IArr mark("prescribed", {Nn});
    for (int j = 0; j < nx; ++j)
        mark(j * nx + 1) = 1;
    fk::order_marked(mark, part);
    fk::reduce_to_free(part, A);
    const int n = A.n(), nnz = A.nnz();

    fk::Ilu0 f;
    fk::ilu0_pattern(n, A, f);
    double pivot = 0;
    if (fk::ilu0_factor(f, pivot) != 0)
    {
        std::fprintf(stderr, "femkit_kernels: ILU(0) pivot %g\n", pivot);
        return 1;
    }
    const int lower = f.lia(n + 1) - 1; // entries of L

    fk::RVec x("x", {n}), y("y", {n});
    for (int i = 1; i <= n; ++i)
        x(i) = 1.0 + 1e-3 * (i % 13);
    const double bw = triad_bandwidth(static_cast<std::size_t>(nnz), reps);
    const double rows = 16.0 * n + 4.0 * (n + 1); // x read, y written, the row starts
    struct Kernel
    {
        const char* name;
        double bytes;
        std::function<void()> run;
    };
    const Kernel kernels[] = {
        {"matvec", 12.0 * nnz + rows, [&] { fk::csr_matvec(n, x, y, A); }},
        {"ilu0_lower", 12.0 * lower + rows, [&] { fk::ilu0_lower(f, x, y); }},
        {"ilu0_upper", 12.0 * (nnz - lower - n) + 8.0 * n + rows, [&] { fk::ilu0_upper(f, x, y); }},
    };
    std::printf("n=%d nnz=%d triad_GBs=%.2f\n", n, nnz, bw / 1e9);
    double total = 0, floor = 0;
    for (const Kernel& k : kernels)
    {
        const double t = median_time(reps, k.run), fl = k.bytes / bw;
        total += t;
        floor += fl;
        std::printf("%-11s ms=%.3f floor_ms=%.3f ratio=%.2f GBs=%.2f\n", k.name, 1e3 * t, 1e3 * fl, t / fl,
                    k.bytes / t / 1e9);
    }
    std::printf("%-11s ms=%.3f floor_ms=%.3f ratio=%.2f\n", "all", 1e3 * total, 1e3 * floor, total / floor);
    return 0;
}
