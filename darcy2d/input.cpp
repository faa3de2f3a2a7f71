/*
 * Loads a model from text files in the current folder into the run's arrays, echoes it and tests
 * it. allocate and the Boundary constructor must size the arrays first; read_run_params then
 * continues finp.txt where the reading of the sizes left it, and read_data and read_exchange fill
 * the rest. The checks add to one fault count, ierror, and check_input stops the run only at its
 * end.
 */
#include "darcy2d.h"

#include "femkit/checks.h"
#include "femkit/gauss.h"
#include "femkit/msh.h"

#include <cmath>
#include <filesystem>
#include <optional>

namespace darcy2d
{

void allocate(const fk::Sizes& sz, Mesh& mesh, Fields& fl)
{
    mesh.ie.resize("ie", {sz.Ne, 5});
    mesh.xy.resize("xy", {sz.Nn, 2});
    mesh.xg.resize("xg", {2});
    mesh.wg.resize("wg", {2});
    fl.D.resize("D", {sz.Ne, 2, 2});
    fl.src.resize("src", {sz.Ne, 4});
}

// Columns 1 and 2 of BCe hold no node numbers until prescribed_heads derives them from the element
// in column 3 and the local edge in BCi.
Boundary::Boundary(int Nb)
    : BCi("BCi", {Nb}), BCe("BCe", {Nb, 3}), BCtype("BCtype", {Nb}), BCval("BCval", {Nb, 2}), eg(Nb)
{
}

void read_run_params(fk::Reader& finp, double& Sx, fk::Solver& sol)
{
    fk::IArr& ipar = sol.ipar;
    fk::RVec& fpar = sol.fpar;
    finp.record(Sx);
    finp.record(ipar(2), ipar(3), ipar(6));
    finp.record(fpar(1), fpar(2), fpar(11));
    finp.close();
    ipar(1) = 0;
    ipar(5) = 0;
    ipar(4) = static_cast<int>(sol.wk.size());
}

// Elements and nodes are stored by their position in the file, not by their label, so each file
// must list them in the order 1, 2, 3 and so on.
void read_data(const fk::Sizes& sz, Mesh& mesh, Fields& fl, Boundary& bd, fk::Vec h)
{
    // the leading labels are read and not used
    int label, label2;
    {
        fk::Reader f("elements.txt");
        for (int e = 1; e <= sz.Ne; ++e)
            f.record(label, mesh.ie(e, 1), mesh.ie(e, 2), mesh.ie(e, 3), mesh.ie(e, 4), mesh.ie(e, 5));
    }
    {
        // Column by column: the values 1 2 3 4 after the label give D(e,1,1) = 1, D(e,2,1) = 2,
        // D(e,1,2) = 3 and D(e,2,2) = 4.
        fk::Reader f("D.txt");
        for (int e = 1; e <= sz.Ne; ++e)
            f.record(label, fl.D(e, 1, 1), fl.D(e, 2, 1), fl.D(e, 1, 2), fl.D(e, 2, 2));
    }
    {
        // The third value is the starting head; prescribed_heads later overwrites it at the nodes
        // of D edges.
        fk::Reader f("nodes.txt");
        for (int n = 1; n <= sz.Nn; ++n)
            f.record(label, mesh.xy(n, 1), mesh.xy(n, 2), h(n));
    }
    {
        fk::Reader f("BCs.txt");
        for (int i = 1; i <= sz.Nb; ++i)
            f.record(bd.BCi(i), bd.BCe(i, 3), bd.BCtype(i), bd.BCval(i, 1), bd.BCval(i, 2));
    }
    {
        fk::Reader f("source.txt");
        for (int e = 1; e <= sz.Ne; ++e)
            f.record(label, label2, fl.src(e, 1), fl.src(e, 2), fl.src(e, 3), fl.src(e, 4));
    }
    fk::gauss_rule(mesh.xg, mesh.wg);
}

void Exchange::resize(int n)
{
    BCi.resize("exchange BCi", {n});
    BCe.resize("exchange BCe", {n, 3});
    level.resize("exchange level", {n, 2});
    cond.resize("exchange conductance", {n, 2});
    len.resize("exchange length", {n});
    on.resize("exchange switch", {n, 2});
}

void read_exchange(Exchange& x)
{
    int n = 0;
    // Given ec, exists returns false instead of throwing when the path cannot be examined, so that
    // case also counts as no file.
    std::error_code ec;
    const bool given = std::filesystem::exists(x.file, ec);
    std::optional<fk::Reader> f;
    if (given)
    {
        f.emplace(x.file);
        if (x.drain)
            f->record(n, x.maxit);
        else
            f->record(n);
        if (n < 0)
            throw fk::IoError{std::string(x.file) +
                              ", line 1 (record 1): expected the number of edges (0 or more), found " +
                              std::to_string(n)};
    }
    // Runs without a file too: n is then 0, so the loop below never touches the empty reader.
    x.resize(n);
    for (int i = 1; i <= n; ++i)
        f->record(x.BCi(i), x.BCe(i, 3), x.level(i, 1), x.level(i, 2), x.cond(i, 1), x.cond(i, 2));
}

void echo_run_params(fk::Out& fout, double Sx, const fk::Settings& st, int Ng, const fk::Solver& sol, fk::CVec xg,
                     fk::CVec wg)
{
    fout.line("Sx = ", Sx);
    fk::write_controls(fout, sol.ipar, sol.fpar);
    if (st.tensors == fk::TensorCheck::semidefinite)
        fout.line("tensor_check = semidefinite");
    // Ng comes from the deck and is echoed before check_gauss has seen it, while xg and wg hold
    // two values: Ng = 5 still prints two lines.
    fout.line("i, xg(i), wg(i)");
    for (int i = 1; i <= Ng && i <= 2; ++i)
        fout.line(i, xg(i), wg(i));
}

// run calls this before check_input, so the mesh is written even when a check then stops the run.
void write_mesh(fk::Out& post, const Mesh& mesh, const Fields& fl)
{
    const int Ne = mesh.ie.view().extent(1), Nn = mesh.xy.view().extent(1);
    fk::msh_header(post);
    fk::msh_nodes(post, Nn, mesh.xy);
    fk::msh_elements(post, Ne, mesh.ie);
    fk::msh_dispersion(post, Ne, fl.D);
}

void check_exchange(fk::Out& fout, int& ierror, int Ne, const Exchange& x)
{
    const std::string at = std::string("*** ABORT: ") + x.file + ", edge ";
    // maxit is read for drains alone and matters only if there are edges: a first record of 0 0
    // passes, 3 0 is a fault.
    if (x.drain && x.size() > 0 && !(x.maxit >= 1))
        fk::fault(fout, ierror,
                  std::string("*** ABORT: ") + x.file + ": the bound of the drain iteration must be 1 or more, maxit =",
                  x.maxit);
    for (int i = 1; i <= x.size(); ++i)
    {
        if (x.BCe(i, 3) < 1 || x.BCe(i, 3) > Ne || x.BCi(i) < 1 || x.BCi(i) > 4)
            fk::fault(fout, ierror, at + std::to_string(i) + ": illegal element or local edge, BCe, BCi =", x.BCe(i, 3),
                      x.BCi(i));
        if (!std::isfinite(x.level(i, 1)) || !std::isfinite(x.level(i, 2)))
            fk::fault(fout, ierror,
                      at + std::to_string(i) + (x.drain ? ": elevation" : ": stage") + " not a finite number =",
                      x.level(i, 1), x.level(i, 2));
        // Zero is accepted. NaN fails the comparison with 0 and so lands here, while infinity
        // passes it and is caught by isfinite.
        if (!(x.cond(i, 1) >= 0 && x.cond(i, 2) >= 0 && std::isfinite(x.cond(i, 1)) && std::isfinite(x.cond(i, 2))))
            fk::fault(fout, ierror,
                      at + std::to_string(i) + ": conductance below 0 or not a finite number =", x.cond(i, 1),
                      x.cond(i, 2));
    }
}

void check_input(fk::Out& fout, const fk::Sizes& sz, double Sx, fk::TensorCheck tensors, const fk::Solver& sol,
                 const Mesh& mesh, const Fields& fl, const Boundary& bd, const Exchange& rivers, const Exchange& drains,
                 const fk::Wells& wells, fk::Groups& groups)
{
    // every fault listed before the stop
    int ierror = 0;
    // Written as a negation so that NaN is a fault as well as zero and negative values.
    if (!(Sx > 0))
        fk::fault(fout, ierror, "*** ABORT: Sx .le. 0");
    fk::check_gauss(fout, ierror, sz.Ng);
    fk::check_solver_controls(fout, ierror, sol.ipar, sol.fpar);
    fk::check_elements(fout, ierror, sz.Ne, sz.Nn, sz.Nm, 4, mesh.ie);
    fk::check_tensor_field(fout, ierror, sz.Ne, fk::CArr3(fl.D), tensors);
    fk::check_boundary(fout, ierror, sz.Nb, sz.Ne, 4, bd.BCi, bd.BCe, 3, bd.BCtype, "ND");
    check_exchange(fout, ierror, sz.Ne, rivers);
    check_exchange(fout, ierror, sz.Ne, drains);
    fk::check_wells(fout, ierror, sz.Ne, wells);
    check_model_groups(fout, ierror, sz.Nb, rivers, drains, wells, groups);
    fk::stop_on_errors(fout, ierror);
}

void check_model_groups(fk::Out& fout, int& ierror, int Nb, const Exchange& rivers, const Exchange& drains,
                        const fk::Wells& wells, fk::Groups& groups)
{
    // run_parallel gives local_groups its lists in this same order (boundary entries, rivers,
    // drains, wells), so the two must change together.
    fk::check_groups(fout, ierror,
                     {{"BCs.txt", Nb}, {rivers.file, rivers.size()}, {drains.file, drains.size()}, {"wells.txt", wells.Nw}},
                     groups);
}

} // namespace darcy2d
