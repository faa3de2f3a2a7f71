/*
 * Turns the finished model, mesh and computed data of a deck into the free-format text files that
 * the programs read. check_values and write_deck walk the same DeckData: the first tests numbers
 * as they will be written, products included, and the second writes them, so a change to a product
 * in one belongs in the other too. Both take the porosity from deck_porosity. In write_deck each
 * file has a block of its own and is closed before the next is opened. Elements, nodes, species
 * and materials count from 1, while the vectors behind them count from 0.
 */
#include "deck.h"

#include "femkit/io.h"
#include "femkit/solve.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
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
        // Reached only once out_ is constructed, so names lists the files in the order they were
        // opened.
        names.push_back(name);
    }
    template <class... T> void record(const T&... items) { out_.line(items...); }
    // A record that ends with the values v[0..n-1].
    template <class... T> void record_with(const double* v, int n, const T&... items)
    {
        ((out_.put(' '), out_.put(items)), ...);
        // The values share the record with the items before them; only end_line ends it.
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

namespace
{

// The faults of check_values, at most a few per file.
class Values
{
  public:
    explicit Values(const Model& m) : d_(m.path) {}
    // Value x of file, at `record` number i, which comes from what from()
    // names (built only for a fault).
    template <class From> void check(const char* file, const char* record, long i, double x, const From& from)
    {
        // Zero is not a normal number either, but it is a valid value and has to be let through
        // first. What remains is subnormal (1e-310), infinite or NaN.
        if (x == 0 || std::isnormal(x))
            return;
        // A new file starts at 0. The count goes on past the three faults that are reported,
        // because stop() needs the total.
        int& n = count_[file];
        if (++n > 3)
            return;
        // The shortest form of a double takes at most 24 characters, so the buffer cannot run out.
        // to_chars writes no terminating zero, hence the end taken from r.ptr.
        char b[32];
        const auto r = std::to_chars(b, b + sizeof b, x);
        d_.error(0, std::string(file) + ", " + record + " " + std::to_string(i),
                 std::string(b, r.ptr) +
                     (std::isfinite(x)
                          ? " is below the least normal number, and the programs read it as 0 (from " + from() + ")"
                          : " is not a finite number (" + from() + " overflow where they combine)"));
    }
    // Call once, after the last check: only then are the counts complete. Ten faults in one file
    // give three messages and "7 more such values".
    void stop()
    {
        for (const auto& [file, n] : count_)
            if (n > 3)
                d_.error(0, "", std::string(file) + ": " + std::to_string(n - 3) + " more such values");
        stop_on(d_);
    }

  private:
    Diag d_;
    std::map<std::string, int> count_;
};

} // namespace

void check_values(const Model& m, const Mesh& mesh, const std::vector<const Material*>& mats, const DeckData& d)
{
    Values vals(m);
    const bool tr = m.transport(), d2 = mesh.dim == 2;
    // The column of mesh.ie after the corners holds the element's material number: column 5 in 2D,
    // 3 in 1D.
    const int Ns = tr ? m.run.Ns : 1, mcol = mesh.corners() + 1, nd = d2 ? 2 : 1;
    const double por = tr ? deck_porosity(mats) : 1.0;
    for (int e = 1; e <= mesh.Ne; ++e)
    {
        // Captures the element by reference and builds its text only when check finds a fault,
        // which keeps the loop over a large mesh cheap.
        const auto mat = [&]
        { return "the values of materials." + item(mats[static_cast<std::size_t>(mesh.ie(e, mcol) - 1)]->name); };
        for (int i = 1; i <= nd; ++i)
            for (int j = 1; j <= nd; ++j)
                vals.check("D.txt", "element", e, d.D(e, i, j), mat);
        // The product is tested, not the velocity alone: a porosity below 1 can push a tiny normal
        // velocity under the normal range.
        if (tr)
            for (int i = 1; i <= nd; ++i)
                vals.check("V.txt", "element", e, por * d.v(e, i),
                           [&] { return m.flow.empty() ? mat() : std::string("the values of flow.result"); });
    }
    // Sources are tested once per node, although source.txt repeats them for each element around
    // it; otherwise one bad node would count several times.
    for (int n = 1; n <= mesh.Nn; ++n)
        for (int s = 1; s <= Ns; ++s)
        {
            vals.check("source.txt", "node", n, d.src(n, s),
                       [] { return std::string("the sources of the materials and the wells' rates"); });
            vals.check("nodes.txt", "node", n, d.init(n, s),
                       [&] { return std::string(tr ? "the materials' concentrations" : "the materials' heads"); });
        }
    // Scaling can overflow a finite value: fit_flux_edges lets the scale of an N edge grow to 1e6,
    // so 1e303 may become 1e309.
    for (std::size_t i = 0; i < d.entries.size(); ++i)
        for (int s = 0; s < Ns; ++s)
            vals.check("BCs.txt", "entry", static_cast<long>(i + 1),
                       d.entries[i].scale * d.entries[i].value[static_cast<std::size_t>(s)],
                       [] { return std::string("the values of the boundaries"); });
    // the wells' rates (a transport well may take its rate from the flow
    // deck's wells.txt) and injected concentrations
    for (std::size_t i = 0; i < d.wells.size(); ++i)
    {
        vals.check("wells.txt", "well", static_cast<long>(i + 1), d.wells[i].Q,
                   [] { return std::string("the rates of the wells"); });
        for (int s = 0; tr && s < Ns; ++s)
            vals.check("wells.txt", "well", static_cast<long>(i + 1), d.wells[i].Cin[static_cast<std::size_t>(s)],
                       [] { return std::string("the concentrations of the wells"); });
    }
    vals.stop();
}

// Writes the files into dir and returns their names in the order written. Files for rivers,
// drains, material terms, decay, wells, solver settings and observations appear only when the
// model calls for them. Needs at least one material.
std::vector<std::string> write_deck(const std::string& dir, const Model& m, const Mesh& mesh,
                                    const std::vector<const Material*>& mats, const DeckData& d)
{
    std::vector<std::string> names;
    const Run& r = m.run;
    const bool tr = m.transport(), d2 = mesh.dim == 2;
    const int Ns = tr ? r.Ns : 1, nc = mesh.corners();
    // the entries of BCs.txt, rivers.txt and drains.txt, each in the order of d.entries
    std::vector<const Entry*> bcs, rivers, drains;
    // Splitting keeps the relative order, on which the entry ranges in groups.txt rest.
    for (const Entry& en : d.entries)
        (en.type == river ? rivers : en.type == drain ? drains : bcs).push_back(&en);
    // Nb leaves out rivers and drains, whose own files begin with their counts.
    const int Nb = static_cast<int>(bcs.size()), Nm = static_cast<int>(mesh.materials.size());
    // Read from the first material only, so the materials must all have the same number of terms;
    // materials.txt writes them without a count of its own.
    const int Np = static_cast<int>(mats.front()->terms.size());
    // A negative ipar6 means that the model leaves the limit to be derived from the number of
    // nodes.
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
        // Room for three species, the most that Ns may be here; g below holds 6 for the same
        // reason, three species at two nodes.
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
        // The 2D tensor goes out column by column: 11, 21, 12, 22.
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
        for (const Entry* e : bcs)
        {
            const Entry& en = *e;
            // the same value at both edge nodes (2D)
            int k = 0;
            // Species outside, nodes inside: two species in 2D give g1 g1 g2 g2. An N value of 4
            // on an edge with fraction 0.8 has scale 1.25 and is written as 5.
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
        // Node values are spread to the corners in the element's current corner order, the same
        // order as in elements.txt.
        for (int e = 1; e <= mesh.Ne; ++e)
            for (int s = 1; s <= Ns; ++s)
            {
                for (int k = 1; k <= nc; ++k)
                    s4[k - 1] = d.src(mesh.ie(e, k), s);
                f.record_with(s4, nc, e, s);
            }
        f.close();
    }
    for (const auto& [name, list] : {std::pair{"rivers.txt", &rivers}, std::pair{"drains.txt", &drains}})
    {
        if (list->empty())
            continue;
        File f(dir, name, names);
        // The lists are told apart by address; only the drains' first record also carries an
        // iteration limit.
        if (list == &drains)
            f.record(static_cast<int>(list->size()), r.drain_maxit);
        else
            f.record(static_cast<int>(list->size()));
        // An entry has a single level and a single conductance for its edge, so each is written
        // twice in a row.
        for (const Entry* en : *list)
            f.record(en->edge, en->e, en->level, en->level, en->conductance, en->conductance);
        f.close();
    }
    {
        // the runs of consecutive entries of one group in each entry file
        std::vector<std::string> recs;
        auto runs = [&](const char* name, std::size_t n, const auto& group)
        {
            // Groups A A B A give the ranges A 1 2, B 3 3 and A 4 4: a name returns if its entries
            // are not adjacent. The loop advances only through i = j + 1.
            for (std::size_t i = 0; i < n;)
            {
                std::size_t j = i;
                while (j + 1 < n && group(j + 1) == group(i))
                    ++j;
                recs.push_back(" \"" + group(i) + "\" " + name + " " + std::to_string(i + 1) + " " +
                               std::to_string(j + 1));
                i = j + 1;
            }
        };
        // Positions count within each file's own list, not within d.entries, so they match the
        // records there.
        for (const auto& entries :
             {std::pair{"BCs.txt", &bcs}, std::pair{"rivers.txt", &rivers}, std::pair{"drains.txt", &drains}})
        {
            const auto* list = entries.second;
            runs(entries.first, list->size(), [&](std::size_t i) -> const std::string& { return (*list)[i]->group; });
        }
        runs("wells.txt", d.wells.size(), [&](std::size_t i) -> const std::string& { return d.wells[i].group; });
        // Opened only after all runs are gathered, since their number comes first.
        File f(dir, "groups.txt", names);
        f.record(static_cast<int>(recs.size()));
        for (const auto& rec : recs)
            f.line(rec);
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
    // One material with decay is enough for the file, which then lists all materials, those
    // without decay too.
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
    // Written only if at least one setting is present, and then with just the lines that apply.
    if (!r.preconditioner.empty() || d.semidefinite || r.r_implicit)
    {
        File f(dir, "solver.txt", names);
        if (!r.preconditioner.empty())
            f.line("preconditioner = " + r.preconditioner);
        if (r.r_implicit)
            f.line("r_boundary = implicit");
        if (d.semidefinite)
            f.line("tensor_check = semidefinite");
        f.close();
    }
    if (!m.observations.empty())
    {
        File f(dir, "observations.txt", names);
        f.record(static_cast<int>(m.observations.size()));
        for (const Observation& o : m.observations)
            if (d2)
                f.record(o.x, o.y, o.name);
            else
                f.record(o.x, o.name);
        f.close();
    }
    return names;
}

} // namespace mk
