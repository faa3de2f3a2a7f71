// Reading and checking the model file. Every key of every table is checked
// against the keys of the program; values against their type and range,
// with the ranges the programs themselves accept, so that a deck that
// mkdeck writes passes the programs' input checks.
#include "model.h"

#include <toml++/toml.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <limits>
#include <sstream>

namespace mk
{

const char* program_name(Program p)
{
    switch (p)
    {
    case Program::darcy2d:
        return "darcy2d";
    case Program::transport2d:
        return "transport2d";
    case Program::transport1d:
        return "transport1d";
    }
    return "";
}

namespace
{

constexpr double inf = std::numeric_limits<double>::infinity();

// An interval of accepted numbers and how it reads in a message.
struct Range
{
    double lo, hi;
    bool lo_open, hi_open;
    const char* text;
    bool holds(double x) const
    {
        return (lo_open ? x > lo : x >= lo) && (hi_open ? x < hi : x <= hi) && !std::isnan(x);
    }
};
const Range any{-inf, inf, false, false, "a number"};
const Range positive{0, inf, true, false, "a number > 0"};
const Range nonneg{0, inf, false, false, "a number >= 0"};
const Range unit{0, 1, false, false, "a number in [0, 1]"};
const Range porosity{0, 1, true, false, "a number in (0, 1]"};
const Range reltol{0, 1, true, true, "a number in (0, 1)"};

std::string key(const std::string& path, const std::string& k) { return path.empty() ? k : path + "." + k; }

long line_of(const toml::node& n) { return static_cast<long>(n.source().begin.line); }

// How a value of the file reads in a message.
std::string shown(const toml::node& n)
{
    if (n.is_table())
        return "a table";
    if (n.is_array())
        return "an array";
    if (n.is_string())
        return '"' + *n.value<std::string>() + '"';
    if (n.is_floating_point())
    {
        char b[32];
        const auto r = std::to_chars(b, b + sizeof b, *n.value<double>());
        return std::string(b, r.ptr);
    }
    if (n.is_integer())
        return std::to_string(*n.value<std::int64_t>());
    std::ostringstream s;
    n.visit([&](const auto& v) { s << v; });
    return s.str();
}

class Reader
{
  public:
    Reader(Diag& d, Program p) : d_(d), prog_(p) {}

    // Unknown keys of t, each with the nearest valid one.
    void keys(const toml::table& t, const std::string& path, const std::vector<std::string>& valid)
    {
        for (const auto& [k, v] : t)
        {
            const std::string name(k.str());
            if (std::find(valid.begin(), valid.end(), name) != valid.end())
                continue;
            d_.error(static_cast<long>(k.source().begin.line), key(path, name),
                     std::string("unknown key for ") + program_name(prog_) + ", did you mean \"" +
                         nearest(name, valid) + "\"? (valid keys: " + join(valid) + ")");
        }
    }

    // The table at key k of t: nullptr when absent (an error when required,
    // or when the value is not a table).
    const toml::table* table(const toml::table& t, long tline, const std::string& path, const char* k, bool required)
    {
        const toml::node* n = t.get(k);
        if (!n)
        {
            if (required)
                d_.error(tline, key(path, k), "missing; expected a table");
            return nullptr;
        }
        if (!n->is_table())
        {
            d_.error(line_of(*n), key(path, k), "expected a table, found " + shown(*n));
            return nullptr;
        }
        return n->as_table();
    }

    // A number at key k; x keeps its default when the key is absent.
    bool number(const toml::table& t, long tline, const std::string& path, const char* k, double& x, const Range& r,
                bool required = false)
    {
        const toml::node* n = t.get(k);
        if (!n)
        {
            if (required)
                d_.error(tline, key(path, k), std::string("missing; expected ") + r.text);
            return false;
        }
        return number_node(*n, key(path, k), x, r);
    }

    bool number_node(const toml::node& n, const std::string& name, double& x, const Range& r)
    {
        const auto v = n.is_number() ? n.value<double>() : std::nullopt;
        if (!v || !r.holds(*v))
        {
            d_.error(line_of(n), name, std::string("expected ") + r.text + ", found " + shown(n));
            return false;
        }
        x = *v;
        return true;
    }

    bool integer(const toml::table& t, long tline, const std::string& path, const char* k, long& x, long lo, long hi,
                 bool required = false)
    {
        const toml::node* n = t.get(k);
        const std::string expected = "an integer in " + std::to_string(lo) + ".." + std::to_string(hi);
        if (!n)
        {
            if (required)
                d_.error(tline, key(path, k), "missing; expected " + expected);
            return false;
        }
        const auto v = n->is_integer() ? n->value<std::int64_t>() : std::nullopt;
        if (!v || *v < lo || *v > hi)
        {
            d_.error(line_of(*n), key(path, k), "expected " + expected + ", found " + shown(*n));
            return false;
        }
        x = static_cast<long>(*v);
        return true;
    }

    bool integer(const toml::table& t, long tline, const std::string& path, const char* k, int& x, long lo, long hi,
                 bool required = false)
    {
        long v = x;
        const bool ok = integer(t, tline, path, k, v, lo, hi, required);
        x = static_cast<int>(v);
        return ok;
    }

    // A string at key k, one of `choices` when that is not empty.
    bool string(const toml::table& t, long tline, const std::string& path, const char* k, std::string& x,
                const std::vector<std::string>& choices, bool required = false)
    {
        const toml::node* n = t.get(k);
        std::string expected = "a string";
        if (!choices.empty())
        {
            expected = "one of";
            for (const auto& c : choices)
                expected += " \"" + c + "\"";
        }
        if (!n)
        {
            if (required)
                d_.error(tline, key(path, k), "missing; expected " + expected);
            return false;
        }
        const auto v = n->value<std::string>();
        if (!n->is_string() || (!choices.empty() && std::find(choices.begin(), choices.end(), *v) == choices.end()))
        {
            d_.error(line_of(*n), key(path, k), "expected " + expected + ", found " + shown(*n));
            return false;
        }
        x = *v;
        return true;
    }

    // Per-species values: one number for every species, or an array of Ns.
    bool species(const toml::table& t, long tline, const std::string& path, const char* k, int Ns, Species& x,
                 const Range& r, bool required = false)
    {
        const toml::node* n = t.get(k);
        const std::string name = key(path, k);
        if (!n)
        {
            if (required)
                d_.error(tline, name, std::string("missing; expected ") + r.text + " or an array of " +
                                          std::to_string(Ns) + " (one per species)");
            return false;
        }
        if (n->is_number())
        {
            double v = 0;
            if (!number_node(*n, name, v, r))
                return false;
            x.fill(v);
            return true;
        }
        const toml::array* a = n->as_array();
        if (!a || static_cast<int>(a->size()) != Ns)
        {
            d_.error(line_of(*n), name, std::string("expected ") + r.text + " or an array of " + std::to_string(Ns) +
                                            " numbers (one per species), found " + shown(*n) +
                                            (a ? " of " + std::to_string(a->size()) : std::string()));
            return false;
        }
        bool ok = true;
        for (int s = 0; s < Ns; ++s)
            ok = number_node((*a)[static_cast<std::size_t>(s)], name + "[" + std::to_string(s + 1) + "]",
                             x[static_cast<std::size_t>(s)], r) &&
                 ok;
        return ok;
    }

    // An array of n numbers.
    bool vector(const toml::node& n, const std::string& name, int len, double* x, const Range& r)
    {
        const toml::array* a = n.as_array();
        if (!a || static_cast<int>(a->size()) != len)
        {
            d_.error(line_of(n), name,
                     "expected an array of " + std::to_string(len) + " numbers, found " + shown(n) +
                         (a ? " of " + std::to_string(a->size()) : std::string()));
            return false;
        }
        bool ok = true;
        for (int i = 0; i < len; ++i)
            ok = number_node((*a)[static_cast<std::size_t>(i)], name + "[" + std::to_string(i + 1) + "]", x[i], r) &&
                 ok;
        return ok;
    }

    Diag& diag() { return d_; }

  private:
    Diag& d_;
    Program prog_;
};

// The subtables of t (materials, boundaries) in the order of the file.
std::vector<std::pair<std::string, const toml::table*>> subtables(Reader& rd, const toml::table& t,
                                                                  const std::string& path)
{
    std::vector<std::pair<std::string, const toml::table*>> out;
    for (const auto& [k, v] : t)
    {
        if (!v.is_table())
        {
            rd.diag().error(line_of(v), key(path, std::string(k.str())),
                            "expected a table [" + key(path, std::string(k.str())) + "], found " + shown(v));
            continue;
        }
        out.emplace_back(std::string(k.str()), v.as_table());
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return line_of(*a.second) < line_of(*b.second); });
    return out;
}

void read_mesh(Reader& rd, const toml::table& root, Model& m)
{
    const toml::table* t = rd.table(root, 1, "", "mesh", true);
    if (!t)
        return;
    const long tl = line_of(*t);
    const bool d1 = m.dim() == 1;
    const char* shape = d1 ? "segment" : "rectangle";
    rd.keys(*t, "mesh", {"file", shape});
    std::string file;
    const bool has_file = rd.string(*t, tl, "mesh", "file", file, {});
    const toml::table* b = rd.table(*t, tl, "mesh", shape, false);
    if (has_file == (b != nullptr))
    {
        rd.diag().error(tl, "mesh", std::string("expected exactly one of \"file\" (a Gmsh .msh or .geo file) and \"") +
                                        shape + "\"");
        return;
    }
    if (has_file)
    {
        m.mesh.line = line_of(*t->get("file"));
        m.mesh.file = (std::filesystem::path(m.path).parent_path() / file).string();
        return;
    }
    const std::string p = std::string("mesh.") + shape;
    const long bl = line_of(*b);
    if (d1)
    {
        rd.keys(*b, p, {"n", "length", "x0"});
        rd.integer(*b, bl, p, "n", m.mesh.nx, 1, 100000000, true);
        rd.number(*b, bl, p, "length", m.mesh.width, positive, true);
        rd.number(*b, bl, p, "x0", m.mesh.x0, any);
        m.mesh.ny = 0;
        return;
    }
    rd.keys(*b, p, {"nx", "ny", "width", "height", "x0", "y0"});
    rd.integer(*b, bl, p, "nx", m.mesh.nx, 1, 100000, true);
    rd.integer(*b, bl, p, "ny", m.mesh.ny, 1, 100000, true);
    rd.number(*b, bl, p, "width", m.mesh.width, positive, true);
    rd.number(*b, bl, p, "height", m.mesh.height, positive, true);
    rd.number(*b, bl, p, "x0", m.mesh.x0, any);
    rd.number(*b, bl, p, "y0", m.mesh.y0, any);
}

// A tensor: one number (isotropic) or a table of its three entries. The
// programs refuse negative entries, so the off-diagonal entry is >= 0.
bool read_tensor(Reader& rd, const toml::table& t, const std::string& path, const char* k, const char* pre,
                 Tensor& x)
{
    const toml::node* n = t.get(k);
    if (!n)
        return false;
    const std::string name = key(path, k);
    if (n->is_number())
    {
        double v = 0;
        if (!rd.number_node(*n, name, v, positive))
            return false;
        x = {v, v, 0};
        return true;
    }
    const toml::table* tt = n->as_table();
    if (!tt)
    {
        rd.diag().error(line_of(*n), name, std::string("expected a number > 0 or a table {") + pre + "xx, " + pre +
                                               "yy, " + pre + "xy}, found " + shown(*n));
        return false;
    }
    const std::string xx = std::string(pre) + "xx", yy = std::string(pre) + "yy", xy = std::string(pre) + "xy";
    rd.keys(*tt, name, {xx, yy, xy});
    const long l = line_of(*n);
    bool ok = rd.number(*tt, l, name, xx.c_str(), x.xx, positive, true);
    ok = rd.number(*tt, l, name, yy.c_str(), x.yy, positive, true) && ok;
    const Range offdiag{0, inf, false, false, "a number >= 0 (the programs refuse negative tensor entries)"};
    rd.number(*tt, l, name, xy.c_str(), x.xy, offdiag);
    if (ok && x.xy * x.xy >= x.xx * x.yy)
    {
        rd.diag().error(l, name, std::string("expected a positive definite tensor (") + xy + "^2 < " + xx + "*" + yy +
                                     ")");
        return false;
    }
    return ok;
}

void read_memory(Reader& rd, const toml::node& n, const std::string& name, Material& mat)
{
    const toml::table* t = n.as_table();
    if (!t)
    {
        rd.diag().error(line_of(n), name, "expected a table {w0 = ..., terms = [[weight, rate], ...]}, found " +
                                              shown(n));
        return;
    }
    rd.keys(*t, name, {"w0", "terms"});
    const long l = line_of(n);
    const Range nonzero_w{0, inf, true, false, "a number > 0"};
    rd.number(*t, l, name, "w0", mat.w0, nonzero_w);
    const toml::node* terms = t->get("terms");
    const toml::array* a = terms ? terms->as_array() : nullptr;
    if (!a || a->empty())
    {
        rd.diag().error(terms ? line_of(*terms) : l, key(name, "terms"),
                        std::string(terms ? "expected" : "missing; expected") +
                            " an array of [weight, rate] pairs (weight > 0, rate >= 0)" +
                            (terms ? ", found " + shown(*terms) : std::string()));
        return;
    }
    for (std::size_t p = 0; p < a->size(); ++p)
    {
        double wr[2] = {0, 0};
        const std::string tn = key(name, "terms") + "[" + std::to_string(p + 1) + "]";
        if (!rd.vector((*a)[p], tn, 2, wr, any))
            continue;
        if (!(wr[0] > 0) || !(wr[1] >= 0))
            rd.diag().error(line_of((*a)[p]), tn, "expected [weight, rate] with weight > 0 and rate >= 0");
        mat.terms.emplace_back(wr[0], wr[1]);
    }
}

void read_materials(Reader& rd, const toml::table& root, Model& m)
{
    const toml::table* t = rd.table(root, 1, "", "materials", true);
    if (!t)
        return;
    const int Ns = m.run.Ns;
    for (const auto& [name, mt] : subtables(rd, *t, "materials"))
    {
        Material mat;
        mat.name = name;
        mat.line = line_of(*mt);
        const std::string p = "materials." + name;
        const long l = mat.line;
        if (m.program == Program::darcy2d)
        {
            rd.keys(*mt, p, {"conductivity", "source", "head"});
            if (!mt->get("conductivity"))
                rd.diag().error(l, key(p, "conductivity"), "missing; expected a number > 0 or a table {kxx, kyy, kxy}");
            read_tensor(rd, *mt, p, "conductivity", "k", mat.k);
            rd.number(*mt, l, p, "source", mat.source, any);
            rd.number(*mt, l, p, "head", mat.head, any);
            m.materials.push_back(std::move(mat));
            continue;
        }
        const bool d2 = m.dim() == 2;
        std::vector<std::string> valid = {"porosity", "velocity", "dispersion", "alpha_l", "diffusion",
                                          "source",   "concentration", "memory"};
        if (d2)
            valid.insert(valid.begin() + 4, {"alpha_t", "dxy_negative"});
        rd.keys(*mt, p, valid);
        rd.number(*mt, l, p, "porosity", mat.porosity, porosity, !m.flow.empty());
        if (const toml::node* v = mt->get("velocity"))
        {
            if (!m.flow.empty())
                rd.diag().error(line_of(*v), key(p, "velocity"),
                                "given twice: the velocity comes from the flow result of [flow]");
            else if (d2)
            {
                double v2[2] = {0, 0};
                rd.vector(*v, key(p, "velocity"), 2, v2, any);
                mat.vx = v2[0], mat.vy = v2[1];
            }
            else
                rd.number_node(*v, key(p, "velocity"), mat.vx, any);
        }
        else if (m.flow.empty())
            rd.diag().error(l, key(p, "velocity"),
                            d2 ? "missing; expected the pore velocity [vx, vy] (or a [flow] result)"
                               : "missing; expected the pore velocity (a number)");
        const bool has_alpha = mt->get("alpha_l") || mt->get("alpha_t") || mt->get("diffusion");
        if (mt->get("dispersion"))
        {
            if (has_alpha)
                rd.diag().error(line_of(*mt->get("dispersion")), key(p, "dispersion"),
                                "expected either \"dispersion\" or the dispersivities (alpha_l, alpha_t, diffusion), "
                                "not both");
            if (d2)
                mat.has_dispersion = read_tensor(rd, *mt, p, "dispersion", "d", mat.disp);
            else
                mat.has_dispersion = rd.number(*mt, l, p, "dispersion", mat.disp.xx, nonneg);
        }
        else if (!has_alpha)
            rd.diag().error(l, p,
                            std::string("missing the dispersion: expected \"dispersion\" or \"alpha_l\"") +
                                (d2 ? ", \"alpha_t\"" : "") + " and \"diffusion\"");
        rd.number(*mt, l, p, "alpha_l", mat.alpha_l, nonneg);
        rd.number(*mt, l, p, "alpha_t", mat.alpha_t, nonneg);
        rd.number(*mt, l, p, "diffusion", mat.diff, nonneg);
        std::string neg;
        if (rd.string(*mt, l, p, "dxy_negative", neg, {"refuse", "zero"}))
            mat.zero_negative_dxy = neg == "zero";
        rd.species(*mt, l, p, "source", Ns, mat.src, any);
        rd.species(*mt, l, p, "concentration", Ns, mat.c0, any);
        if (const toml::node* mem = mt->get("memory"))
            read_memory(rd, *mem, key(p, "memory"), mat);
        m.materials.push_back(std::move(mat));
    }
    if (m.materials.empty() && t->empty())
        rd.diag().error(line_of(*t), "materials", "expected at least one material table [materials.NAME]");
    // one number of memory terms for all materials
    for (const auto& mat : m.materials)
        if (mat.terms.size() != m.materials.front().terms.size())
            rd.diag().error(mat.line, "materials." + mat.name + ".memory",
                            "expected " + std::to_string(m.materials.front().terms.size()) + " memory terms, as in [materials." +
                                m.materials.front().name + "] (every material has the same number), found " +
                                std::to_string(mat.terms.size()));
}

void read_boundaries(Reader& rd, const toml::table& root, Model& m)
{
    const toml::table* t = rd.table(root, 1, "", "boundaries", false);
    if (!t)
        return;
    const std::vector<std::string> types = m.transport() ? std::vector<std::string>{"D", "N", "R"}
                                                         : std::vector<std::string>{"D", "N"};
    for (const auto& [name, bt] : subtables(rd, *t, "boundaries"))
    {
        Boundary b;
        b.name = name;
        b.line = line_of(*bt);
        const std::string p = "boundaries." + name;
        rd.keys(*bt, p, {"type", "value"});
        std::string type;
        if (rd.string(*bt, b.line, p, "type", type, types, true))
            b.type = type[0];
        if (m.transport())
            rd.species(*bt, b.line, p, "value", m.run.Ns, b.value, any);
        else
            rd.number(*bt, b.line, p, "value", b.value[0], any);
        m.boundaries.push_back(std::move(b));
    }
}

void read_wells(Reader& rd, const toml::table& root, Model& m)
{
    const toml::node* n = root.get("wells");
    if (!n)
        return;
    const toml::array* a = n->as_array();
    if (!a || !a->is_array_of_tables())
    {
        rd.diag().error(line_of(*n), "wells", "expected an array of tables [[wells]], found " + shown(*n));
        return;
    }
    const bool d2 = m.dim() == 2;
    std::vector<std::string> valid = {"name", "x", "rate"};
    if (d2)
        valid.insert(valid.begin() + 2, "y");
    if (m.transport())
        valid.push_back("concentration");
    for (std::size_t i = 0; i < a->size(); ++i)
    {
        const toml::table& wt = *(*a)[i].as_table();
        Well w;
        w.line = line_of(wt);
        w.label = "wells[" + std::to_string(i + 1) + "]";
        rd.keys(wt, w.label, valid);
        std::string name;
        if (rd.string(wt, w.line, w.label, "name", name, {}))
            w.label += " (" + name + ")";
        rd.number(wt, w.line, w.label, "x", w.x, any, true);
        if (d2)
            rd.number(wt, w.line, w.label, "y", w.y, any, true);
        if (m.transport())
        {
            w.has_rate = rd.species(wt, w.line, w.label, "rate", m.run.Ns, w.rate, any);
            w.has_conc = rd.species(wt, w.line, w.label, "concentration", m.run.Ns, w.conc, any);
            if (w.has_rate == w.has_conc)
                rd.diag().error(w.line, w.label,
                                "expected exactly one of \"rate\" (mass per unit time, per species) and "
                                "\"concentration\" (prescribed at the well, per species)");
        }
        else
            w.has_rate = rd.number(wt, w.line, w.label, "rate", w.rate[0], any, true);
        m.wells.push_back(std::move(w));
    }
}

void read_run(Reader& rd, const toml::table& root, Model& m)
{
    Run& r = m.run;
    if (const toml::table* s = rd.table(root, 1, "", "solver", false))
    {
        std::vector<std::string> valid = {"tolerance", "absolute_tolerance", "stopping_test", "max_products",
                                          "preconditioning", "preconditioner"};
        if (m.transport())
            valid.insert(valid.end(), {"bc_iterations", "bc_tolerance"});
        rd.keys(*s, "solver", valid);
        const long l = line_of(*s);
        rd.number(*s, l, "solver", "tolerance", r.fpar1, reltol);
        rd.number(*s, l, "solver", "absolute_tolerance", r.fpar2, positive);
        rd.integer(*s, l, "solver", "stopping_test", r.ipar3, -2, 2);
        rd.integer(*s, l, "solver", "max_products", r.ipar6, 0, std::numeric_limits<int>::max());
        rd.integer(*s, l, "solver", "preconditioning", r.ipar2, 0, 3);
        rd.string(*s, l, "solver", "preconditioner", r.preconditioner, {"none", "ilu0", "amg"});
        rd.integer(*s, l, "solver", "bc_iterations", r.maxit, 1, std::numeric_limits<int>::max());
        rd.number(*s, l, "solver", "bc_tolerance", r.ctol, positive);
    }
    if (!m.transport())
        return;
    if (const toml::table* t = rd.table(root, 1, "", "time", false))
    {
        rd.keys(*t, "time", {"end", "step", "output", "theta"});
        const long l = line_of(*t);
        rd.number(*t, l, "time", "end", r.tmax, nonneg);
        rd.number(*t, l, "time", "step", r.dt, positive);
        rd.number(*t, l, "time", "output", r.dto, positive);
        rd.number(*t, l, "time", "theta", r.theta, unit);
    }
    if (r.dt == 0)
        r.dt = r.tmax > 0 ? r.tmax / 100 : 1;
    if (r.dto == 0)
        r.dto = r.tmax > 0 ? r.tmax / 10 : 1;
    if (std::nearbyint(r.tmax / r.dt) >= 2147483647.0)
        rd.diag().error(0, "time", "expected end/step below 2^31-1 time steps");
    if (const toml::table* t = rd.table(root, 1, "", "reaction", false))
    {
        rd.keys(*t, "reaction", {"rate", "time_constant"});
        const long l = line_of(*t);
        if (rd.number(*t, l, "reaction", "rate", r.kappa, nonneg) && r.kappa > 0 && r.Ns != 3)
            rd.diag().error(line_of(*t->get("rate")), "reaction.rate",
                            "a reaction (rate > 0) needs species = 3, found species = " + std::to_string(r.Ns));
        rd.number(*t, l, "reaction", "time_constant", r.tc, positive);
    }
}

} // namespace

Model read_model(const std::string& path)
{
    Model m;
    m.path = path;
    Diag d(path);
    toml::table root;
    try
    {
        root = toml::parse_file(path);
    }
    catch (const toml::parse_error& e)
    {
        d.error(static_cast<long>(e.source().begin.line), "", std::string(e.description()));
        stop_on(d);
    }
    std::string prog;
    Reader first(d, Program::darcy2d);
    if (!first.string(root, 1, "", "program", prog, {"darcy2d", "transport2d", "transport1d"}, true))
        stop_on(d);
    m.program = prog == "darcy2d" ? Program::darcy2d : prog == "transport2d" ? Program::transport2d : Program::transport1d;
    Reader rd(d, m.program);
    std::vector<std::string> top = {"program", "sx", "mesh", "materials", "boundaries", "wells", "solver"};
    if (m.transport())
        top.insert(top.end(), {"species", "time", "reaction"});
    if (m.program == Program::transport2d)
        top.push_back("flow");
    rd.keys(root, "", top);
    if (m.transport())
        rd.integer(root, 1, "", "species", m.run.Ns, 1, 3);
    rd.number(root, 1, "", "sx", m.run.Sx, positive);
    if (m.program == Program::transport2d)
        if (const toml::table* f = rd.table(root, 1, "", "flow", false))
        {
            rd.keys(*f, "flow", {"result"});
            std::string res;
            if (rd.string(*f, line_of(*f), "flow", "result", res, {}, true))
            {
                m.flow = (std::filesystem::path(path).parent_path() / res).string();
                m.flow_line = line_of(*f->get("result"));
            }
        }
    read_mesh(rd, root, m);
    read_materials(rd, root, m);
    read_boundaries(rd, root, m);
    read_wells(rd, root, m);
    read_run(rd, root, m);
    stop_on(d);
    return m;
}

} // namespace mk
