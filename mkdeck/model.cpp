// Reading and checking the model file. Every key of every table is checked
// against the keys of the program in the schema, and every value against
// the type and range the schema gives it: the ranges the programs
// themselves accept, so that a deck that mkdeck writes passes the programs'
// input checks.
#include "model.h"

#include "femkit/groups.h"
#include "femkit/io.h"

#include <toml++/toml.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <stdexcept>

namespace mk
{

namespace
{

// Turns a TOML model file into a Model, gathering faults in one Diag so that a single run can list
// many of them. read_model finds the program first, because it decides which keys the schema
// allows, then passes the top-level Scope through the read_ functions. These open tables with sub,
// refuse unknown keys with Reader::keys and fill the Model through typed getters, which leave a
// scalar's default in place when its key is absent or wrong. The order of the calls matters: the
// species count and the flow result are read before the materials and wells that depend on them.
// The last stop_on keeps a Model with faults from being returned.
std::string key(const std::string& path, const std::string& k) { return path.empty() ? k : path + "." + k; }

long line_of(const toml::node& n) { return static_cast<long>(n.source().begin.line); }

// How a value of the file reads in a message.
std::string shown(const toml::node& n)
{
    // Tables and arrays are named by type instead of printed, which keeps the message short;
    // callers that expect an array add its length themselves.
    if (n.is_table())
        return "a table";
    if (n.is_array())
        return "an array";
    if (n.is_string())
        return fk::quote_item(*n.value<std::string>());
    if (n.is_floating_point())
    {
        // The shortest form of a double that reads back to it takes at most 24 characters, so 32
        // suffice and the result needs no error test.
        char b[32];
        const auto r = std::to_chars(b, b + sizeof b, *n.value<double>());
        return std::string(b, r.ptr);
    }
    if (n.is_integer())
        return std::to_string(*n.value<std::int64_t>());
    std::ostringstream s;
    // What remains are booleans, dates and times, which toml++ can stream.
    n.visit([&](const auto& v) { s << v; });
    return s.str();
}

// A table of the model file: its line, its path in messages
// ("materials.sand") and its section in the schema ("materials.NAME").
struct Scope
{
    // Points into the parsed tree, so the root table in read_model must outlive every Scope made
    // from it.
    const toml::table* t;
    // Where a missing key is reported, since an absent key has no line of its own.
    long line;
    std::string path, section;
    std::string name; // its key, as the file has it
};

// The table t, named name within scope s: its section is the schema's name
// for it (named tables of materials and boundaries as NAME).
Scope inner(const Scope& s, const toml::table& t, const std::string& name, const std::string& section)
{
    // The path takes the name as item writes it for messages, while name keeps the raw key for
    // comparison with the groups of the mesh.
    return {&t, line_of(t), key(s.path, item(name)), section, name};
}

// Typed access to the keys of a Scope. The getters return true only when the key is there and its
// value is valid; false covers both an absent key and a fault, and the fault is then already in
// the Diag, so callers need not report it again. The Diag is held by reference and shared with the
// read_ functions.
class Reader
{
  public:
    Reader(Diag& d, Program p) : d_(d), prog_(p) {}

    Program program() const { return prog_; }
    Diag& diag() { return d_; }

    // The schema's entry of key k of scope s, of one of the kinds the
    // caller reads (a key that the code reads otherwise than the schema
    // says, or that the schema lacks, is a fault of mkdeck itself).
    const Key& schema_entry(const Scope& s, const char* k, std::initializer_list<Kind> kinds) const
    {
        // Throws instead of using the Diag, because the user cannot mend this by editing the
        // model: a new key must be in the schema, with the right kind, before any getter can ask
        // for it.
        const Key* e = find_key(s.section, k, prog_);
        if (!e || std::find(kinds.begin(), kinds.end(), e->kind) == kinds.end())
            throw std::logic_error("mkdeck: key " + key(s.section, k) + " is read otherwise than the schema says");
        return *e;
    }

    // Unknown keys of s, each with the nearest valid one.
    void keys(const Scope& s)
    {
        // Compares names only; the values are checked when a getter asks for them. A misspelt
        // optional key would otherwise go unnoticed and its default be used.
        const std::vector<std::string> valid = keys_of(s.section, prog_);
        for (const auto& [k, v] : *s.t)
        {
            const std::string name(k.str());
            if (std::find(valid.begin(), valid.end(), name) != valid.end())
                continue;
            d_.error(static_cast<long>(k.source().begin.line), key(s.path, item(name)),
                     std::string("unknown key for ") + program_name(prog_) + ", did you mean \"" +
                         nearest(name, valid) + "\"? (valid keys: " + join(valid) + ")");
        }
    }

    // The table at key k: nullptr when absent (an error when required, or
    // when the value is not a table).
    const toml::table* table(const Scope& s, const char* k, bool required)
    {
        // Called just for its check that the schema knows k as a table; the entry itself is not
        // needed.
        schema_entry(s, k, {Kind::table, Kind::tables});
        const toml::node* n = s.t->get(k);
        if (!n)
        {
            if (required)
                d_.error(s.line, key(s.path, k), "missing; expected a table");
            return nullptr;
        }
        if (!n->is_table())
        {
            d_.error(line_of(*n), key(s.path, k), "expected a table, found " + shown(*n));
            return nullptr;
        }
        return n->as_table();
    }

    // A number at key k; x keeps its default when the key is absent.
    bool number(const Scope& s, const char* k, double& x, bool required = false)
    {
        const Range& r = schema_entry(s, k, {Kind::number}).range;
        const toml::node* n = s.t->get(k);
        if (!n)
        {
            if (required)
                d_.error(s.line, key(s.path, k), std::string("missing; expected ") + r.text);
            return false;
        }
        return number_node(*n, key(s.path, k), x, r);
    }

    // Takes the node instead of a key, so that the elements of arrays go through the same range
    // test as single numbers. x is written last, after both tests.
    bool number_node(const toml::node& n, const std::string& name, double& x, const Range& r)
    {
        // Integers count as numbers here, so 3 is as good as 3.0; strings and booleans are
        // refused.
        const auto v = n.is_number() ? n.value<double>() : std::nullopt;
        if (!v || !r.holds(*v))
        {
            d_.error(line_of(n), name, std::string("expected ") + r.text + ", found " + shown(n));
            return false;
        }
        // A value such as 1e-310 satisfies a range "> 0" and yet would become 0 in the programs,
        // breaking that same range there. An exact 0 is left to the range test above.
        if (*v != 0 && !std::isnormal(*v)) // the programs flush such numbers to 0
        {
            d_.error(line_of(n), name,
                     std::string("expected ") + r.text + ", found " + shown(n) +
                         ", which is below the least normal number (2.2e-308): the programs read it as 0");
            return false;
        }
        x = *v;
        return true;
    }

    bool integer(const Scope& s, const char* k, long& x, bool required = false)
    {
        const Key& e = schema_entry(s, k, {Kind::integer});
        const toml::node* n = s.t->get(k);
        const std::string expected = "an integer in " + std::to_string(e.lo) + ".." + std::to_string(e.hi);
        if (!n)
        {
            if (required)
                d_.error(s.line, key(s.path, k), "missing; expected " + expected);
            return false;
        }
        // A floating-point value is refused even when it is whole: 3.0 is not an integer in TOML.
        const auto v = n->is_integer() ? n->value<std::int64_t>() : std::nullopt;
        if (!v || *v < e.lo || *v > e.hi)
        {
            d_.error(line_of(*n), key(s.path, k), "expected " + expected + ", found " + shown(*n));
            return false;
        }
        x = static_cast<long>(*v);
        return true;
    }

    bool integer(const Scope& s, const char* k, int& x, bool required = false)
    {
        // Starts from x so that the default survives the round trip when the key is absent or
        // wrong. The cast back loses nothing as long as the schema's upper limit for the key fits
        // an int.
        long v = x;
        const bool ok = integer(s, k, v, required);
        x = static_cast<int>(v);
        return ok;
    }

    // A string at key k, one of the schema's choices when it has any.
    bool string(const Scope& s, const char* k, std::string& x, bool required = false)
    {
        const auto& choices = schema_entry(s, k, {Kind::string}).choices;
        const toml::node* n = s.t->get(k);
        std::string expected = "a string";
        // An empty list of choices means that any string will do.
        if (!choices.empty())
        {
            expected = "one of";
            for (const auto& c : choices)
                expected.append(" \"").append(c).append("\"");
        }
        if (!n)
        {
            if (required)
                d_.error(s.line, key(s.path, k), "missing; expected " + expected);
            return false;
        }
        const auto v = n->value<std::string>();
        // The order of the tests matters: *v is read only once the node is known to be a string,
        // so v holds a value there.
        if (!n->is_string() || (!choices.empty() && std::find(choices.begin(), choices.end(), *v) == choices.end()))
        {
            d_.error(line_of(*n), key(s.path, k), "expected " + expected + ", found " + shown(*n));
            return false;
        }
        x = *v;
        return true;
    }

    // Per-species values: one number for every species, or an array of Ns.
    bool species(const Scope& s, const char* k, int Ns, Species& x, bool required = false)
    {
        const Range& r = schema_entry(s, k, {Kind::species}).range;
        const toml::node* n = s.t->get(k);
        const std::string name = key(s.path, k);
        if (!n)
        {
            if (required)
                d_.error(s.line, name,
                         std::string("missing; expected ") + r.text + " or an array of " + std::to_string(Ns) +
                             " (one per species)");
            return false;
        }
        if (n->is_number())
        {
            double v = 0;
            if (!number_node(*n, name, v, r))
                return false;
            // One number sets every slot of x.
            x.fill(v);
            return true;
        }
        const toml::array* a = n->as_array();
        // The length must match exactly: with Ns = 2, an array of three is refused instead of
        // being cut short, and the message gives the length found.
        if (!a || static_cast<int>(a->size()) != Ns)
        {
            d_.error(line_of(*n), name,
                     std::string("expected ") + r.text + " or an array of " + std::to_string(Ns) +
                         " numbers (one per species), found " + shown(*n) +
                         (a ? " of " + std::to_string(a->size()) : std::string()));
            return false;
        }
        // number_node stands to the left of && so that it runs for each element even after a
        // fault; the other way round, just the first bad one would be listed. Good elements are
        // stored all the same, so after a false return x may be partly filled.
        bool ok = true;
        for (int i = 0; i < Ns; ++i)
            ok = number_node((*a)[static_cast<std::size_t>(i)], name + "[" + std::to_string(i + 1) + "]",
                             x[static_cast<std::size_t>(i)], r) &&
                 ok;
        return ok;
    }

    // An array of len numbers.
    bool vector(const toml::node& n, const std::string& name, int len, double* x, const Range& r)
    {
        // Works on a node, not a key, so that it also serves the rows of an array of arrays, as
        // the memory terms are. An absent key must therefore be handled by the caller.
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
            ok =
                number_node((*a)[static_cast<std::size_t>(i)], name + "[" + std::to_string(i + 1) + "]", x[i], r) && ok;
        return ok;
    }

  private:
    Diag& d_;
    Program prog_;
};

// The named subtables of s (materials, boundaries) in the order of the file.
std::vector<Scope> subtables(Reader& rd, const Scope& s)
{
    std::vector<Scope> out;
    const std::string section = s.section + ".NAME";
    for (const auto& [k, v] : *s.t)
    {
        const std::string name(k.str());
        // A plain value among the named tables, such as x = 3 under [materials], is reported and
        // left out; the tables around it are still read.
        if (!v.is_table())
        {
            rd.diag().error(line_of(v), key(s.path, item(name)),
                            "expected a table [" + key(s.path, item(name)) + "], found " + shown(v));
            continue;
        }
        out.push_back(inner(s, *v.as_table(), name, section));
    }
    // toml++ keeps the keys of a table sorted by name, so the order of the file has to be restored
    // from the lines. The stable sort leaves tables that share a line in name order.
    std::stable_sort(out.begin(), out.end(), [](const Scope& a, const Scope& b) { return a.line < b.line; });
    return out;
}

// The scope of the table at key k of s, when it is there and a table.
std::optional<Scope> sub(Reader& rd, const Scope& s, const char* k, bool required = false)
{
    const toml::table* t = rd.table(s, k, required);
    // Absent and not a table look the same to the caller; table has already reported whatever
    // deserved it.
    if (!t)
        return std::nullopt;
    return inner(s, *t, k, key(s.section, k));
}

void read_mesh(Reader& rd, const Scope& root, Model& m)
{
    const auto t = sub(rd, root, "mesh", true);
    if (!t)
        return;
    const bool d1 = m.dim() == 1;
    const char* shape = d1 ? "segment" : "rectangle";
    rd.keys(*t);
    std::string file;
    const bool has_file = rd.string(*t, "file", file);
    const auto b = sub(rd, *t, shape);
    // Equal means both or neither: exactly one of the two must be given.
    if (has_file == b.has_value())
    {
        rd.diag().error(t->line, "mesh",
                        std::string("expected exactly one of \"file\" (a Gmsh .msh or .geo file) and \"") + shape +
                            "\"");
        return;
    }
    if (has_file)
    {
        // Faults found later in the Gmsh file are reported at this line.
        m.mesh.line = line_of(*t->t->get("file"));
        // A relative name counts from the folder of the model file, not from the working
        // directory: "sand.msh" in runs/a.toml is runs/sand.msh. An absolute name replaces the
        // folder.
        m.mesh.file = (std::filesystem::path(m.path).parent_path() / file).string();
        return;
    }
    rd.keys(*b);
    m.mesh.line = b->line;
    if (d1)
    {
        rd.integer(*b, "n", m.mesh.nx, true);
        rd.number(*b, "length", m.mesh.width, true);
        rd.number(*b, "x0", m.mesh.x0);
        // ny = 0 marks a segment: builtin_mesh tests ny > 0 to choose between the 1D and 2D sizes.
        m.mesh.ny = 0;
        return;
    }
    rd.integer(*b, "nx", m.mesh.nx, true);
    rd.integer(*b, "ny", m.mesh.ny, true);
    rd.number(*b, "width", m.mesh.width, true);
    rd.number(*b, "height", m.mesh.height, true);
    rd.number(*b, "x0", m.mesh.x0);
    rd.number(*b, "y0", m.mesh.y0);
}

// A tensor at key k: one number (isotropic) or a table of its three entries
// (its keys in the schema: PRExx, PREyy, PRExy), positive definite. A
// negative off-diagonal entry (layering towards the north-west or the
// south-east) is kept: the deck then asks the programs to check the tensor
// itself.
bool read_tensor(Reader& rd, const Scope& s, const char* k, Tensor& x)
{
    // An absent key returns false without a message, so a caller that needs the tensor must report
    // its absence itself.
    const toml::node* n = s.t->get(k);
    if (!n)
        return false;
    const std::string name = key(s.path, k);
    const Range& r = rd.schema_entry(s, k, {Kind::tensor}).range;
    if (n->is_number())
    {
        double v = 0;
        if (!rd.number_node(*n, name, v, r))
            return false;
        x = {v, v, 0};
        return true;
    }
    // The indexing relies on the schema listing the three entries in the order xx, yy, xy.
    const std::vector<std::string> entries = keys_of(key(s.section, k), rd.program());
    const std::string &xx = entries[0], &yy = entries[1], &xy = entries[2];
    const toml::table* tt = n->as_table();
    if (!tt)
    {
        rd.diag().error(line_of(*n), name,
                        std::string("expected ") + r.text + " or a table {" + xx + ", " + yy + ", " + xy + "}, found " +
                            shown(*n));
        return false;
    }
    const Scope ts{tt, line_of(*n), name, key(s.section, k), k};
    rd.keys(ts);
    // Both diagonal entries are read before the result is judged, so faults in both are listed.
    // The off-diagonal entry may be left out and then keeps its default.
    bool ok = rd.number(ts, xx.c_str(), x.xx, true);
    ok = rd.number(ts, yy.c_str(), x.yy, true) && ok;
    rd.number(ts, xy.c_str(), x.xy);
    // With positive diagonal entries, a positive determinant is what remains to be tested. For xx
    // = 4 and yy = 1, xy = -1.9 passes (3.61 < 4) and xy = 2 is refused (4 >= 4). The test is
    // skipped after a fault in the diagonal, where it would judge defaults.
    if (ok && x.xy * x.xy >= x.xx * x.yy)
    {
        rd.diag().error(ts.line, name, "expected a positive definite tensor (" + xy + "^2 < " + xx + "*" + yy + ")");
        return false;
    }
    return ok;
}

// A field table at key k of the material scope s, { grid = "FILE" } (2D) or
// { lognormal = { mean, variance, correlation, seed } }, into mat.fields[k]:
// any table at k that holds none of the entries of a tensor there. Returns
// whether the value is such a table (its faults listed).
bool read_field(Reader& rd, const Scope& s, const char* k, const Model& m, Material& mat)
{
    const toml::node* n = s.t->get(k);
    const toml::table* t = n ? n->as_table() : nullptr;
    // A plain number or an absent key returns false without a message, which lets the caller try
    // its other readings of k.
    if (!t)
        return false;
    // a table of a tensor's entries is not a field
    for (const std::string& entry : keys_of(key(s.section, k), rd.program()))
        if (t->contains(entry))
            return false;
    // The fields of all keys share one section of the schema, whichever key they stand at.
    const Scope fs{t, line_of(*n), key(s.path, k), "materials.NAME.FIELD", k};
    rd.keys(fs);
    FieldSpec f;
    f.line = fs.line;
    f.key = fs.path;
    // Returns true although the table is faulty: on false the caller would read the same table as
    // a number or tensor and report it a second time.
    if (!t->contains("grid") && !t->contains("lognormal"))
    {
        rd.diag().error(fs.line, fs.path,
                        std::string("expected a field table") + (m.dim() == 2 ? " { grid = \"FILE\" } or" : "") +
                            " { lognormal = { mean, variance, correlation, seed } }");
        return true;
    }
    if (t->contains("grid") && t->contains("lognormal"))
    {
        rd.diag().error(fs.line, fs.path, "expected one of \"grid\" (an ESRI ASCII grid) and \"lognormal\", not both");
        return true;
    }
    std::string file;
    const bool grid = m.dim() == 2 && rd.string(fs, "grid", file); // 1D: an unknown key, reported
    // Looked up only when there is no grid; the test above has already ruled out having both.
    const auto ln = grid ? std::nullopt : sub(rd, fs, "lognormal");
    if (!grid && !ln)
        return true; // a grid that is not a string, a lognormal that is not a table
    if (grid)
    {
        f.kind = FieldSpec::Kind::grid;
        f.file = (std::filesystem::path(m.path).parent_path() / file).string();
    }
    else
    {
        f.kind = FieldSpec::Kind::lognormal;
        rd.keys(*ln);
        rd.number(*ln, "mean", f.mean, true);
        rd.number(*ln, "variance", f.variance, true);
        if (m.dim() == 2)
        {
            // The shape of the key depends on the dimension: an array [lx, ly] in 2D, a single
            // number in 1D. vector takes a node, so the absence of the array is reported here.
            double l[2] = {1, 1};
            if (const toml::node* c = ln->t->get("correlation"))
                rd.vector(*c, key(ln->path, "correlation"), 2, l, rd.schema_entry(*ln, "correlation", {Kind::vector}).range);
            else
                rd.diag().error(ln->line, key(ln->path, "correlation"),
                                "missing; expected the correlation lengths [lx, ly], each > 0");
            f.lx = l[0], f.ly = l[1];
        }
        else
            rd.number(*ln, "correlation", f.lx, true);
        // integer has no overload for 64-bit unsigned values, so the seed is read as a long,
        // within the schema's range, and converted.
        long seed = 0;
        rd.integer(*ln, "seed", seed, true);
        f.seed = static_cast<std::uint64_t>(seed);
    }
    mat.fields[k] = f;
    return true;
}

void read_memory(Reader& rd, const Scope& s, Material& mat)
{
    // The table is optional, but once it is there it must hold terms; w0 may be left out.
    const toml::node* n = s.t->get("memory");
    if (!n)
        return;
    const std::string name = key(s.path, "memory");
    const toml::table* t = n->as_table();
    if (!t)
    {
        rd.diag().error(line_of(*n), name,
                        "expected a table {w0 = ..., terms = [[weight, rate], ...]}, found " + shown(*n));
        return;
    }
    const Scope ms = inner(s, *t, "memory", key(s.section, "memory"));
    rd.keys(ms);
    rd.number(ms, "w0", mat.w0);
    const toml::node* terms = t->get("terms");
    const toml::array* a = terms ? terms->as_array() : nullptr;
    // Covers three cases: terms absent, not an array, or an array without pairs. The message and
    // its line follow from whether the key exists.
    if (!a || a->empty())
    {
        rd.diag().error(terms ? line_of(*terms) : ms.line, key(name, "terms"),
                        std::string(terms ? "expected" : "missing; expected") +
                            " an array of [weight, rate] pairs (weight > 0, rate >= 0)" +
                            (terms ? ", found " + shown(*terms) : std::string()));
        return;
    }
    const Range& r = rd.schema_entry(ms, "terms", {Kind::pairs}).range;
    for (std::size_t p = 0; p < a->size(); ++p)
    {
        double wr[2] = {0, 0};
        const std::string tn = key(name, "terms") + "[" + std::to_string(p + 1) + "]";
        // A row that is not two valid numbers is already reported and adds no term; the remaining
        // rows are still checked.
        if (!rd.vector((*a)[p], tn, 2, wr, r))
            continue;
        // The schema gives one range for both numbers of a pair, while their limits differ at 0:
        // [0.5, 0] is accepted and [0, 1] refused. Written with ! so that a value that is not a
        // number would fail too.
        if (!(wr[0] > 0) || !(wr[1] >= 0))
            rd.diag().error(line_of((*a)[p]), tn, "expected [weight, rate] with weight > 0 and rate >= 0");
        mat.terms.emplace_back(wr[0], wr[1]);
    }
}

void read_materials(Reader& rd, const Scope& root, Model& m)
{
    const auto t = sub(rd, root, "materials", true);
    if (!t)
        return;
    // Sets the length of every per-species array below, so the species key must have been read by
    // now.
    const int Ns = m.run.Ns;
    const bool d2 = m.dim() == 2;
    for (const Scope& s : subtables(rd, *t))
    {
        Material mat;
        mat.name = s.name;
        mat.line = s.line;
        rd.keys(s);
        if (m.program == Program::darcy2d)
        {
            // Tested here because read_field and read_tensor both pass over an absent key in
            // silence.
            if (!s.t->get("conductivity"))
                rd.diag().error(s.line, key(s.path, "conductivity"),
                                "missing; expected a number > 0 or a table {kxx, kyy, kxy}");
            // The field comes first: read_tensor would report a table with grid or lognormal as
            // having unknown keys.
            if (!read_field(rd, s, "conductivity", m, mat))
                read_tensor(rd, s, "conductivity", mat.k);
            rd.number(s, "source", mat.source);
            rd.number(s, "head", mat.head);
            m.materials.push_back(std::move(mat));
            continue;
        }
        // Required only together with a flow result; without one an absent porosity keeps its
        // default.
        rd.number(s, "porosity", mat.porosity, !m.flow.empty());
        if (const toml::node* v = s.t->get("velocity"))
        {
            const std::string name = key(s.path, "velocity");
            // The schema holds velocity as a vector in 2D and as a number in 1D, so the kind asked
            // for must follow the dimension.
            const Range& r = rd.schema_entry(s, "velocity", {d2 ? Kind::vector : Kind::number}).range;
            // The velocity has exactly one source: given here while there is a flow result is an
            // error, and so is neither of the two, in the last branch.
            if (!m.flow.empty())
                rd.diag().error(line_of(*v), name, "given twice: the velocity comes from the flow result of [flow]");
            else if (d2)
            {
                double v2[2] = {0, 0};
                rd.vector(*v, name, 2, v2, r);
                mat.vx = v2[0], mat.vy = v2[1];
            }
            else
                rd.number_node(*v, name, mat.vx, r);
        }
        else if (m.flow.empty())
            rd.diag().error(s.line, key(s.path, "velocity"),
                            d2 ? "missing; expected the pore velocity [vx, vy] (or a [flow] result)"
                               : "missing; expected the pore velocity (a number)");
        // Asks whether the keys are there, not whether they are valid, so that a faulty alpha_l is
        // not also reported as a missing dispersion.
        const bool has_alpha = s.t->get("alpha_l") || s.t->get("alpha_t") || s.t->get("diffusion");
        if (const toml::node* disp = s.t->get("dispersion"))
        {
            if (has_alpha)
                rd.diag().error(line_of(*disp), key(s.path, "dispersion"),
                                "expected either \"dispersion\" or the dispersivities (alpha_l, alpha_t, diffusion), "
                                "not both");
            // A field counts as a given dispersion even when it had faults, since these are
            // already listed. Otherwise the value must be a tensor in 2D or a number in 1D, and
            // the flag stays false if that reading fails.
            if (read_field(rd, s, "dispersion", m, mat))
                mat.has_dispersion = true;
            else if (d2)
                mat.has_dispersion = read_tensor(rd, s, "dispersion", mat.disp);
            else
                mat.has_dispersion = rd.number(s, "dispersion", mat.disp.xx);
        }
        else if (!has_alpha)
            rd.diag().error(s.line, s.path,
                            std::string("missing the dispersion: expected \"dispersion\" or \"alpha_l\"") +
                                (d2 ? ", \"alpha_t\"" : "") + " and \"diffusion\"");
        // The plain number is tried only when the key holds no field table; an absent key passes
        // through both and keeps its default.
        if (!read_field(rd, s, "alpha_l", m, mat))
            rd.number(s, "alpha_l", mat.alpha_l);
        if (d2 && !read_field(rd, s, "alpha_t", m, mat))
            rd.number(s, "alpha_t", mat.alpha_t);
        rd.number(s, "diffusion", mat.diff);
        std::string neg;
        // string accepts only the schema's choices, so the last case stands for "keep" and not for
        // any other word. Without the key the default of Material holds.
        if (d2 && rd.string(s, "dxy_negative", neg))
            mat.negative_dxy = neg == "zero"     ? Material::NegativeDxy::zero
                               : neg == "refuse" ? Material::NegativeDxy::refuse
                                                 : Material::NegativeDxy::keep;
        rd.species(s, "source", Ns, mat.src);
        rd.species(s, "concentration", Ns, mat.c0);
        // Read into a variable first: with both calls in one || expression, a valid decay would
        // skip the reading of the retardation. Either key alone is enough to set has_decay.
        const bool retarded = rd.species(s, "retardation", Ns, mat.R);
        mat.has_decay = rd.species(s, "decay", Ns, mat.lambda) || retarded;
        read_memory(rd, s, mat);
        m.materials.push_back(std::move(mat));
    }
    // The second test limits this to a table that is really empty; entries that are not tables
    // were already reported by subtables.
    if (m.materials.empty() && t->t->empty())
        rd.diag().error(t->line, "materials", "expected at least one material table [materials.NAME]");
    // one number of memory terms for all materials
    for (const auto& mat : m.materials)
        if (mat.terms.size() != m.materials.front().terms.size())
            rd.diag().error(mat.line, "materials." + item(mat.name) + ".memory",
                            "expected " + std::to_string(m.materials.front().terms.size()) +
                                " memory terms, as in [materials." + m.materials.front().name +
                                "] (every material has the same number), found " + std::to_string(mat.terms.size()));
}

// darcy2d: the value of a D or N boundary, or the level (stage, elevation)
// and conductance of a river or drain; the keys of the other kinds are
// refused.
void read_exchange(Reader& rd, const Scope& s, Boundary& b)
{
    const bool exchange = b.type == river || b.type == drain;
    // Rivers and drains share b.level; just the name of the key differs, stage for one and
    // elevation for the other.
    const char* level = b.type == drain ? "elevation" : "stage";
    const std::string kind = b.type == river ? "river" : b.type == drain ? "drain" : std::string(1, b.type);
    // The schema has one set of keys for all boundary types, so Reader::keys lets "stage" on a D
    // boundary or "elevation" on a river through; they are caught here.
    for (const char* k : {"value", "stage", "elevation", "conductance"})
    {
        const bool wanted =
            exchange ? (std::string(k) == level || std::string(k) == "conductance") : std::string(k) == "value";
        if (!wanted && s.t->get(k))
            rd.diag().error(line_of(*s.t->get(k)), key(s.path, k),
                            "not a key of a boundary of type \"" + kind + "\" (" +
                                (exchange ? std::string(level) + " and conductance" : std::string("value")) + ")");
    }
    if (!exchange)
    {
        // Not required: a D or N boundary without a value keeps the default.
        rd.number(s, "value", b.value[0]);
        return;
    }
    rd.number(s, level, b.level, true);
    rd.number(s, "conductance", b.conductance, true);
}

void read_boundaries(Reader& rd, const Scope& root, Model& m)
{
    // Unlike mesh and materials, this table may be absent; the model then has no boundaries.
    const auto t = sub(rd, root, "boundaries");
    if (!t)
        return;
    for (const Scope& s : subtables(rd, *t))
    {
        Boundary b;
        b.name = s.name;
        b.line = s.line;
        rd.keys(s);
        if (!fk::valid_group_name(b.name))
            rd.diag().error(s.line, s.path,
                            "a boundary name may not hold quotes, commas, parentheses or control characters (the "
                            "budgets name the boundary's column or row by it)");
        std::string type;
        // The two words map to their own codes; any other choice is stored as its first letter,
        // the form that read_exchange prints in its messages. When the type is missing or wrong,
        // b.type keeps its default and the remaining keys are still read.
        if (rd.string(s, "type", type, true))
            b.type = type == "river" ? river : type == "drain" ? drain : type[0];
        // The transport programs take one value per species, where darcy2d has a single value or
        // an exchange level and conductance.
        if (m.transport())
            rd.species(s, "value", m.run.Ns, b.value);
        else
            read_exchange(rd, s, b);
        m.boundaries.push_back(std::move(b));
    }
}

// The array of tables [[k]] of the top level: nullptr when absent, or (with
// its fault listed) when it is not such an array.
const toml::array* table_array(Reader& rd, const Scope& root, const char* k)
{
    // Called just for its check against the schema; the entry is not used.
    rd.schema_entry(root, k, {Kind::table_array});
    const toml::node* n = root.t->get(k);
    if (!n)
        return nullptr;
    const toml::array* a = n->as_array();
    // Callers dereference as_table() of each element without a test, which this check makes
    // possible.
    if (!a || !a->is_array_of_tables())
    {
        rd.diag().error(line_of(*n), k, std::string("expected an array of tables [[") + k + "]], found " + shown(*n));
        return nullptr;
    }
    return a;
}

void read_wells(Reader& rd, const Scope& root, Model& m)
{
    const toml::array* a = table_array(rd, root, "wells");
    if (!a)
        return;
    for (std::size_t i = 0; i < a->size(); ++i)
    {
        const toml::table& wt = *(*a)[i].as_table();
        Well w;
        w.line = line_of(wt);
        w.label = "wells[" + std::to_string(i + 1) + "]";
        // Serves until the name is known: an unknown key or a faulty name is reported as wells[2],
        // and what follows as wells[2] (P1) through the second Scope.
        const Scope numbered{&wt, w.line, w.label, "wells", ""};
        rd.keys(numbered);
        std::string name;
        // A well without a name goes by its numbered label.
        w.name = w.label;
        if (rd.string(numbered, "name", name))
        {
            w.label += " (" + item(name) + ")";
            w.name = name;
            if (!fk::valid_group_name(name))
                rd.diag().error(line_of(*wt.get("name")), w.label + ".name",
                                "a well's name may not be empty nor hold quotes, commas, parentheses or control "
                                "characters (the budgets name the well's column or row by it)");
        }
        // Built after the name was added to w.label, because a Scope keeps its own copy of the
        // path.
        const Scope s{&wt, w.line, w.label, "wells", ""};
        rd.number(s, "x", w.x, true);
        if (m.dim() == 2)
            rd.number(s, "y", w.y, true);
        // The accepted combinations are rate alone, concentration alone, flow_rate alone, and
        // flow_rate with concentration. Giving rate with either of the others is refused; giving
        // none is accepted only with a flow result.
        if (m.transport())
        {
            w.has_rate = rd.species(s, "rate", m.run.Ns, w.rate);
            w.has_conc = rd.species(s, "concentration", m.run.Ns, w.conc);
            w.has_flow = rd.number(s, "flow_rate", w.flow_rate);
            // with [flow], a well that gives none of them takes the flow model's well at its point
            if ((w.has_rate && (w.has_conc || w.has_flow)) ||
                (!w.has_rate && !w.has_conc && !w.has_flow && m.flow.empty()))
                rd.diag().error(w.line, w.label,
                                "expected one of \"rate\" (mass per unit time, per species), \"concentration\" "
                                "(held at the well, per species) and \"flow_rate\" (water per unit time, with the "
                                "concentration of the water that it injects)");
        }
        else
            w.has_rate = rd.number(s, "rate", w.rate[0], true);
        m.wells.push_back(std::move(w));
    }
}

void read_observations(Reader& rd, const Scope& root, Model& m)
{
    const toml::array* a = table_array(rd, root, "observations");
    if (!a)
        return;
    for (std::size_t i = 0; i < a->size(); ++i)
    {
        const toml::table& t = *(*a)[i].as_table();
        Observation o;
        o.line = line_of(t);
        const Scope s{&t, o.line, "observations[" + std::to_string(i + 1) + "]", "observations", ""};
        rd.keys(s);
        // The form of the name is tested only if a string was read, so a missing name yields one
        // message.
        if (rd.string(s, "name", o.name, true) && !fk::is_name(o.name))
            rd.diag().error(line_of(*t.get("name")), key(s.path, "name"),
                            "expected 1 to 64 letters, digits, '_', '-' and '.' (a field of observations.csv), "
                            "found " +
                                fk::quote_item(o.name));
        // o is not in the list yet, so it is compared with the earlier points alone and a repeated
        // name is reported at the later one. An empty name is skipped because its fault is already
        // listed.
        for (const Observation& p : m.observations)
            if (!o.name.empty() && p.name == o.name)
                rd.diag().error(o.line, key(s.path, "name"),
                                "\"" + o.name + "\" is already the name of the observation point of line " +
                                    std::to_string(p.line));
        rd.number(s, "x", o.x, true);
        if (m.dim() == 2)
            rd.number(s, "y", o.y, true);
        m.observations.push_back(std::move(o));
    }
}

void read_flow_result(Reader& rd, const Scope& root, Model& m)
{
    // For the other programs m.flow stays empty, so read_materials and read_wells ask for
    // velocities and rates in the model itself.
    if (m.program != Program::transport2d)
        return;
    const auto f = sub(rd, root, "flow");
    if (!f)
        return;
    rd.keys(*f);
    std::string res;
    if (rd.string(*f, "result", res, true))
    {
        // A non-empty m.flow is the sign of a flow result that read_materials and read_wells test,
        // so this function must run before them. The name counts from the folder of the model
        // file.
        m.flow = (std::filesystem::path(m.path).parent_path() / res).string();
        m.flow_line = line_of(*f->t->get("result"));
    }
}

void read_run(Reader& rd, const Scope& root, Model& m)
{
    Run& r = m.run;
    // These record whether the keys were given, which the values alone cannot tell: the defaults
    // chosen below apply only where the user said nothing.
    bool has_side = false, has_kind = false;
    if (const auto s = sub(rd, root, "solver"))
    {
        rd.keys(*s);
        rd.number(*s, "tolerance", r.fpar1);
        rd.number(*s, "absolute_tolerance", r.fpar2);
        rd.integer(*s, "stopping_test", r.ipar3);
        rd.integer(*s, "max_products", r.ipar6);
        has_side = rd.integer(*s, "preconditioning", r.ipar2);
        has_kind = rd.string(*s, "preconditioner", r.preconditioner);
        // Side 0 means no preconditioning, which contradicts naming a preconditioner; together
        // with "none" it agrees and passes.
        if (has_kind && has_side && r.ipar2 == 0 && r.preconditioner != "none")
            rd.diag().error(line_of(*s->t->get("preconditioning")), "solver.preconditioning",
                            "0 turns off the preconditioner that preconditioner = \"" + r.preconditioner +
                                "\" names: expected 1..3 (2: on the right), or no preconditioner key");
        if (m.transport())
        {
            rd.integer(*s, "bc_iterations", r.maxit);
            rd.number(*s, "bc_tolerance", r.ctol);
            std::string form;
            if (rd.string(*s, "r_boundary", form))
                r.r_implicit = form == "implicit";
        }
        else
            rd.integer(*s, "drain_iterations", r.drain_maxit);
    }
    // A preconditioner named turns preconditioning on (on the right); with
    // none named, darcy2d takes algebraic multigrid, the transport programs
    // ILU(0) (see the README for the measurements behind them).
    if (!has_kind && !(has_side && r.ipar2 == 0))
        r.preconditioner = m.transport() ? "ilu0" : "amg";
    // With neither key given, the default preconditioner is used on side 2. preconditioning = 1
    // alone keeps side 1 with that default; preconditioner = "none" alone leaves ipar2 as it was;
    // preconditioning = 0 alone names no default above.
    if (!has_side && r.preconditioner != "none")
        r.ipar2 = 2;
    // What follows, the time and reaction tables, is read for the transport programs only.
    if (!m.transport())
        return;
    if (const auto t = sub(rd, root, "time"))
    {
        rd.keys(*t);
        rd.number(*t, "end", r.tmax);
        rd.number(*t, "step", r.dt);
        rd.number(*t, "output", r.dto);
        rd.number(*t, "theta", r.theta);
    }
    // 0 stands for a step that was not given. An end of 50 yields a step of 0.5 and, below, an
    // output interval of 5; with an end of 0 both become 1. This must precede the division by
    // r.dt.
    if (r.dt == 0)
        r.dt = r.tmax > 0 ? r.tmax / 100 : 1;
    if (r.dto == 0)
        r.dto = r.tmax > 0 ? r.tmax / 10 : 1;
    // The quotient is rounded and compared as a double, since converting it to an int first could
    // overflow: an end of 1e9 with a step of 0.1 makes 1e10 steps and is refused.
    if (std::nearbyint(r.tmax / r.dt) >= 2147483647.0)
        rd.diag().error(0, "time", "expected end/step below 2^31-1 time steps");
    if (const auto t = sub(rd, root, "reaction"))
    {
        rd.keys(*t);
        // A rate of 0 means no reaction and goes with any number of species. Ns was read at the
        // top level before this.
        if (rd.number(*t, "rate", r.kappa) && r.kappa > 0 && r.Ns != 3)
            rd.diag().error(line_of(*t->t->get("rate")), "reaction.rate",
                            "a reaction (rate > 0) needs species = 3, found species = " + std::to_string(r.Ns));
        rd.number(*t, "time_constant", r.tc);
    }
}

} // namespace

// Reads and checks the model in one pass. Only a syntax error or an unusable program key ends it
// early; other faults are collected up to the end.
Model read_model(const std::string& path)
{
    Model m;
    m.path = path;
    Diag d(path);
    toml::table root;
    try
    {
        root = toml::parse(read_input(path), path);
    }
    catch (const toml::parse_error& e)
    {
        d.error(static_cast<long>(e.source().begin.line), "", std::string(e.description()));
        // Without a parsed tree there is nothing further to check.
        stop_on(d);
    }
    const Scope top{&root, 1, "", "", ""};
    std::string prog;
    // A Reader needs a program to look up keys, yet the program is what is being read. Any program
    // whose schema holds the program key would do here; this Reader is used for that key alone.
    Reader first(d, Program::darcy2d);
    if (!first.string(top, "program", prog, true))
        stop_on(d);
    // string has already limited prog to the schema's choices, so the last case is not a catch-all
    // for misspelt names.
    m.program = prog == "darcy2d"       ? Program::darcy2d
                : prog == "transport2d" ? Program::transport2d
                                        : Program::transport1d;
    Reader rd(d, m.program);
    rd.keys(top);
    // Comes before the materials, boundaries and wells, whose per-species arrays must have this
    // length.
    if (m.transport())
        rd.integer(top, "species", m.run.Ns);
    rd.number(top, "sx", m.run.Sx);
    read_flow_result(rd, top, m);
    read_mesh(rd, top, m);
    read_materials(rd, top, m);
    read_boundaries(rd, top, m);
    read_wells(rd, top, m);
    read_observations(rd, top, m);
    read_run(rd, top, m);
    // Ends the run if any of the readers above listed a fault, so callers receive a Model only
    // when none was found.
    stop_on(d);
    return m;
}

} // namespace mk
