#include "deck.h"

#include "femkit/io.h"
#include "femkit/solve.h"

#include <algorithm>
#include <filesystem>

namespace mk
{

namespace
{

// One deck file of free-format records; close() reports a file that could
// not be written fully.
class File
{
  public:
    File(const std::string& dir, const std::string& name, std::vector<std::string>& names)
        : out_((std::filesystem::path(dir) / name).string())
    {
        names.push_back(name);
    }
    template <class... T> void record(const T&... items) { out_.line(items...); }
    // A record that ends with the values v[0..n-1].
    template <class... T> void record_with(const double* v, int n, const T&... items)
    {
        ((out_.put(' '), out_.put(items)), ...);
        for (int i = 0; i < n; ++i)
        {
            out_.put(' ');
            out_.put(v[i]);
        }
        out_.end_line();
    }
    // A line written as given.
    void line(std::string_view text) { out_.text(text); }
    void close() { out_.close(); }

  private:
    fk::Out out_;
};

} // namespace

double deck_porosity(const std::vector<const Material*>& mats)
{
    double p = 0;
    for (const Material* m : mats)
        p = std::max(p, m->porosity);
    return p;
}

std::vector<std::string> write_deck(const std::string& dir, const Model& m, const Mesh& mesh,
                                    const std::vector<const Material*>& mats, const DeckData& d)
{
    std::vector<std::string> names;
    const Run& r = m.run;
    const bool tr = m.transport(), d2 = mesh.dim == 2;
    const int Ns = tr ? r.Ns : 1, nc = mesh.corners();
    const int Nb = static_cast<int>(d.entries.size()), Nm = static_cast<int>(mesh.materials.size());
    const int Np = static_cast<int>(mats.front()->terms.size());
    const int ipar6 = r.ipar6 >= 0 ? static_cast<int>(r.ipar6) : fk::product_limit(mesh.Nn);
    const double por = tr ? deck_porosity(mats) : 1.0;

    {
        File f(dir, "finp.txt", names);
        if (tr)
        {
            f.record(mesh.Ne, mesh.Nn, Nb, Nm, Np);
            f.record(d.Nd, 2, Ns);
            f.record(r.Sx, r.kappa, r.tc, por);
            f.record(r.tmax, r.dt, r.dto);
            f.record(r.theta);
        }
        else
        {
            f.record(mesh.Ne, mesh.Nn, Nb, Nm);
            f.record(d.Nd, 2);
            f.record(r.Sx);
        }
        f.record(r.ipar2, r.ipar3, ipar6);
        f.record(r.fpar1, r.fpar2, 0.0);
        if (tr)
            f.record(r.maxit, r.ctol);
        f.close();
    }
    {
        File f(dir, "elements.txt", names);
        for (int e = 1; e <= mesh.Ne; ++e)
            if (d2)
                f.record(e, mesh.ie(e, 1), mesh.ie(e, 2), mesh.ie(e, 3), mesh.ie(e, 4), mesh.ie(e, 5));
            else
                f.record(e, mesh.ie(e, 1), mesh.ie(e, 2), mesh.ie(e, 3));
        f.close();
    }
    {
        File f(dir, "nodes.txt", names);
        double c[3];
        for (int n = 1; n <= mesh.Nn; ++n)
        {
            for (int s = 1; s <= Ns; ++s)
                c[s - 1] = d.init(n, s);
            if (d2)
                f.record_with(c, Ns, n, mesh.xy(n, 1), mesh.xy(n, 2));
            else
                f.record_with(c, Ns, n, mesh.xy(n, 1));
        }
        f.close();
    }
    {
        File f(dir, "D.txt", names);
        for (int e = 1; e <= mesh.Ne; ++e)
            if (d2)
                f.record(e, d.D(e, 1, 1), d.D(e, 2, 1), d.D(e, 1, 2), d.D(e, 2, 2));
            else
                f.record(e, d.D(e, 1, 1));
        f.close();
    }
    if (tr)
    {
        File f(dir, "V.txt", names);
        for (int e = 1; e <= mesh.Ne; ++e)
            if (d2)
                f.record(e, por * d.v(e, 1), por * d.v(e, 2));
            else
                f.record(e, por * d.v(e, 1));
        f.close();
    }
    {
        File f(dir, "BCs.txt", names);
        double g[6];
        for (const Entry& en : d.entries)
        {
            // the same value at both edge nodes (2D)
            int k = 0;
            for (int s = 0; s < Ns; ++s)
                for (int j = 0; j < (d2 ? 2 : 1); ++j)
                    g[k++] = en.scale * en.value[static_cast<std::size_t>(s)];
            f.record_with(g, k, en.edge, en.e, en.type);
        }
        f.close();
    }
    {
        File f(dir, "source.txt", names);
        double s4[4];
        for (int e = 1; e <= mesh.Ne; ++e)
            for (int s = 1; s <= Ns; ++s)
            {
                for (int k = 1; k <= nc; ++k)
                    s4[k - 1] = d.src(mesh.ie(e, k), s);
                f.record_with(s4, nc, e, s);
            }
        f.close();
    }
    if (tr && Np > 0)
    {
        File f(dir, "materials.txt", names);
        for (const Material* mat : mats)
        {
            f.record(mat->w0);
            for (const auto& [w, a] : mat->terms)
                f.record(w, a);
        }
        f.close();
    }
    bool decay = false;
    for (const Material* mat : mats)
        decay = decay || mat->has_decay;
    if (tr && decay)
    {
        // per material and species: R and lambda
        File f(dir, "decay.txt", names);
        for (std::size_t i = 0; i < mats.size(); ++i)
            for (int s = 1; s <= Ns; ++s)
                f.record(static_cast<int>(i + 1), s, mats[i]->R[static_cast<std::size_t>(s - 1)],
                         mats[i]->lambda[static_cast<std::size_t>(s - 1)]);
        f.close();
    }
    if (!d.wells.empty())
    {
        // darcy2d: e xi eta Q; transport: e xi (eta) Q v Cin(1..Ns)
        File f(dir, "wells.txt", names);
        f.record(static_cast<int>(d.wells.size()));
        for (const DeckWell& w : d.wells)
            if (!tr)
                f.record(w.e, w.xi, w.eta, w.Q);
            else if (d2)
                f.record_with(w.Cin.data(), Ns, w.e, w.xi, w.eta, w.Q, w.v);
            else
                f.record_with(w.Cin.data(), Ns, w.e, w.xi, w.Q, w.v);
        f.close();
    }
    if (!r.preconditioner.empty() || d.semidefinite)
    {
        File f(dir, "solver.txt", names);
        if (!r.preconditioner.empty())
            f.line("preconditioner = " + r.preconditioner);
        if (d.semidefinite)
            f.line("tensor_check = semidefinite");
        f.close();
    }
    return names;
}

} // namespace mk
