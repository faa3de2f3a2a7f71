/*
 * Holds one table with a row for each key of the model file, giving its section, kind, programs,
 * limits and help text, and answers questions from it. Small builder functions fill the rows, and
 * the table is constant afterwards. Lookups compare the section path and key name exactly and then
 * test the program's bit in the row's mask. The help text is printed from the same rows in table
 * order, so a new or changed row alters both what the lookups find and what the help shows, and
 * the order of rows is the order of the printed text.
 */
#include "schema.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace mk
{

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a program is added. The empty string is reached only by a value outside the enumerators. The
// spellings are repeated as the choices of the program key in the table below, and the two have to
// agree.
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

// Tests each bound as open or closed by its own flag. With porosity, 0 fails because the lower
// bound is open and 1 passes because the upper one is closed. The finiteness test is what refuses
// an infinite x under a bound of inf, as in the closed range any; NaN fails too.
bool Range::holds(double x) const
{
    return (lo_open ? x > lo : x >= lo) && (hi_open ? x < hi : x <= hi) && std::isfinite(x);
}

namespace
{

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr long int_max = std::numeric_limits<int>::max();

// The two flags say whether the lower and then the upper bound is open. The text repeats the
// bounds in words, so the numbers, the flags and the text have to be changed together. Zero passes
// nonneg but not positive, and reltol leaves out both 0 and 1.
const Range any{-inf, inf, false, false, "a number"};
const Range positive{0, inf, true, false, "a number > 0"};
const Range nonneg{0, inf, false, false, "a number >= 0"};
const Range retard{1, inf, false, false, "a number >= 1"};
const Range unit{0, 1, false, false, "a number in [0, 1]"};
const Range porosity{0, 1, true, false, "a number in (0, 1]"};
const Range reltol{0, 1, true, true, "a number in (0, 1)"};

using K = Kind;

// Every key of the model file. A section is the path of its table, with
// NAME for the named tables of materials and boundaries.
// The rows of the table, by kind of value.
Key entry(Kind kind, std::string_view section, std::string_view name, unsigned ps, std::string_view example = {},
          std::string_view note = {})
{
    // Limits and choices are not set here and stay as Key initialises them; the three builders
    // below call this one and then fill in the part that belongs to their kind.
    Key k;
    k.section = section, k.name = name, k.programs = ps, k.kind = kind, k.example = example, k.note = note;
    return k;
}

// The kind is a parameter because the same range serves single numbers and the compound kinds
// (tensor, vector, species, pairs).
Key ranged(Kind kind, const Range& r, std::string_view section, std::string_view name, unsigned ps,
           std::string_view example = {}, std::string_view note = {})
{
    Key k = entry(kind, section, name, ps, example, note);
    k.range = r;
    return k;
}

// Sets the whole-number bounds lo and hi and leaves the row's Range alone. Both ends are allowed
// values: species takes 1 and 3, as its note 1..3 says.
Key integer(long lo, long hi, std::string_view section, std::string_view name, unsigned ps,
            std::string_view example = {}, std::string_view note = {})
{
    Key k = entry(Kind::integer, section, name, ps, example, note);
    k.lo = lo, k.hi = hi;
    return k;
}

// A string, one of the choices when there are any.
Key choice(std::vector<std::string_view> choices, std::string_view section, std::string_view name, unsigned ps,
           std::string_view example = {}, std::string_view note = {})
{
    // An empty list stands for a free string, as for mesh.file or the name of a well.
    Key k = entry(Kind::string, section, name, ps, example, note);
    k.choices = std::move(choices);
    return k;
}

// A name may appear twice in a section when its form depends on the program, as with
// boundaries.NAME type: river and drain belong to D2, R to TR. The masks of such rows must not
// overlap, since find_key returns the first match and keys_of would list the name twice. NAME and
// FIELD are literal parts of the section, so a caller has to pass "materials.NAME", not the name
// of a material. A row below the top level without an example can be looked up but is left out of
// the help. Defaults in the notes are only text; changing one there changes no value.
const std::vector<Key> schema = {
    choice({"darcy2d", "transport2d", "transport1d"}, "", "program", ALL, "\"darcy2d\"",
           "or \"transport2d\", \"transport1d\""),
    integer(1, 3, "", "species", TR, "1", "species, 1..3 (1)"),
    ranged(K::number, positive, "", "sx", ALL, "1.0", "factor of every integral and edge length (1)"),
    entry(K::table, "", "mesh", ALL, "", "one of file, rectangle (2D) and segment (1D)"),
    choice({}, "mesh", "file", ALL, "\"site.geo\"",
           "a Gmsh .msh (2.2 or 4.1, ASCII or binary)\nor a .geo that mkdeck meshes with Gmsh"),
    entry(K::table, "mesh", "rectangle", P2D, "{ nx = 40, ny = 20, width = 200.0, height = 100.0, x0 = 0, y0 = 0 }",
          "the built-in rectangle"),
    integer(1, 100000, "mesh.rectangle", "nx", P2D),
    integer(1, 100000, "mesh.rectangle", "ny", P2D),
    ranged(K::number, positive, "mesh.rectangle", "width", P2D),
    ranged(K::number, positive, "mesh.rectangle", "height", P2D),
    ranged(K::number, any, "mesh.rectangle", "x0", P2D),
    ranged(K::number, any, "mesh.rectangle", "y0", P2D),
    entry(K::table, "mesh", "segment", T1, "{ n = 100, length = 1.0, x0 = 0 }", "the built-in segment"),
    integer(1, 100000000, "mesh.segment", "n", T1),
    ranged(K::number, positive, "mesh.segment", "length", T1),
    ranged(K::number, any, "mesh.segment", "x0", T1),
    entry(K::tables, "", "materials", ALL, "", "one per material group of the mesh"),
    ranged(K::tensor, positive, "materials.NAME", "conductivity", D2, "1e-4",
           "a number, {kxx, kyy, kxy} or a field (below)"),
    ranged(K::number, positive, "materials.NAME.conductivity", "kxx", D2),
    ranged(K::number, positive, "materials.NAME.conductivity", "kyy", D2),
    ranged(K::number, any, "materials.NAME.conductivity", "kxy", D2),
    // the field tables of conductivity, dispersion, alpha_l and alpha_t
    choice({}, "materials.NAME.FIELD", "grid", P2D),
    entry(K::table, "materials.NAME.FIELD", "lognormal", ALL),
    ranged(K::number, any, "materials.NAME.FIELD.lognormal", "mean", ALL),
    ranged(K::number, nonneg, "materials.NAME.FIELD.lognormal", "variance", ALL),
    ranged(K::vector, positive, "materials.NAME.FIELD.lognormal", "correlation", P2D),
    ranged(K::number, positive, "materials.NAME.FIELD.lognormal", "correlation", T1),
    integer(0, std::numeric_limits<std::int64_t>::max(), "materials.NAME.FIELD.lognormal", "seed", ALL),
    ranged(K::number, any, "materials.NAME", "source", D2, "1e-8", "recharge per unit area (0)"),
    ranged(K::number, any, "materials.NAME", "head", D2, "0.0", "start value of the solve (0)"),
    ranged(K::number, porosity, "materials.NAME", "porosity", TR, "0.3", "(0, 1] (1; required with [flow])"),
    ranged(K::vector, any, "materials.NAME", "velocity", T2, "[1.0, 0.0]", "pore velocity [vx, vy]"),
    ranged(K::number, any, "materials.NAME", "velocity", T1, "1.0", "pore velocity"),
    ranged(K::tensor, positive, "materials.NAME", "dispersion", T2, "0.01",
           "a number, {dxx, dyy, dxy} or a field,\nor from the velocity:"),
    ranged(K::number, positive, "materials.NAME.dispersion", "dxx", T2),
    ranged(K::number, positive, "materials.NAME.dispersion", "dyy", T2),
    ranged(K::number, any, "materials.NAME.dispersion", "dxy", T2),
    ranged(K::number, nonneg, "materials.NAME", "dispersion", T1, "0.01", "a number or a field, or from the velocity:"),
    ranged(K::number, nonneg, "materials.NAME", "alpha_l", TR, "1.0", "longitudinal dispersivity aL"),
    ranged(K::number, nonneg, "materials.NAME", "alpha_t", T2, "0.1", "transverse dispersivity aT"),
    ranged(K::number, nonneg, "materials.NAME", "diffusion", TR, "1e-9",
           "diffusion Dm: D = (aT|v| + Dm) I\n  + (aL - aT) v v'/|v| (1D: D = aL|v| + Dm)"),
    choice({"keep", "zero", "refuse"}, "materials.NAME", "dxy_negative", T2, "\"keep\"",
           "Dxy < 0 (flow towards NW or SE): \"keep\" the\ntrue tensor, write it as \"zero\", or \"refuse\" it"),
    ranged(K::species, any, "materials.NAME", "source", TR, "[0.0]", "per unit area, per species (0)"),
    ranged(K::species, any, "materials.NAME", "concentration", TR, "[0.0]", "initial, per species (0)"),
    ranged(K::species, retard, "materials.NAME", "retardation", TR, "[1.0]",
           "R >= 1 per species, linear sorption (1)"),
    ranged(K::species, nonneg, "materials.NAME", "decay", TR, "[0.0]",
           "first-order rate per species, of the dissolved\nand the sorbed phase (0)"),
    entry(K::table, "materials.NAME", "memory", TR, "{ w0 = 1.0, terms = [[0.5, 2.0]] }",
          "exchange terms [weight, rate]"),
    ranged(K::number, positive, "materials.NAME.memory", "w0", TR),
    ranged(K::pairs, any, "materials.NAME.memory", "terms", TR),
    entry(K::tables, "", "boundaries", ALL, "", "a physical curve (1D: physical point)"),
    choice({"D", "N", "river", "drain"}, "boundaries.NAME", "type", D2, "\"D\"",
           "D value, N outward flux, river, drain"),
    choice({"D", "N", "R"}, "boundaries.NAME", "type", TR, "\"D\"", "D value, N outward flux, R outward total flux"),
    ranged(K::number, any, "boundaries.NAME", "value", D2, "5.0", "(0)"),
    ranged(K::species, any, "boundaries.NAME", "value", TR, "[5.0]", "per species (0)"),
    ranged(K::number, any, "boundaries.NAME", "stage", D2, "8.0", "river: the water level"),
    ranged(K::number, any, "boundaries.NAME", "elevation", D2, "9.0", "drain: drains the head above it"),
    ranged(K::number, nonneg, "boundaries.NAME", "conductance", D2, "0.5",
           "river, drain: of the bed, per unit length\n  of boundary: q = conductance (level - h)"),
    entry(K::table_array, "", "wells", ALL, "", "a point source in the element holding it"),
    choice({}, "wells", "name", ALL, "\"injection\"", "shown in messages"),
    ranged(K::number, any, "wells", "x", ALL, "70.0", ""),
    ranged(K::number, any, "wells", "y", P2D, "40.0", ""),
    ranged(K::number, any, "wells", "rate", D2, "3e-4", "inflow per unit time"),
    ranged(K::species, any, "wells", "rate", TR, "[3e-4]", "mass per unit time, per species, or"),
    ranged(K::number, any, "wells", "flow_rate", TR, "-60.0",
           "water per unit time (> 0 injects water of the\nconcentration, < 0 extracts what the water holds;\n"
           "with [flow] that of the flow model's well at this\npoint), or"),
    ranged(K::species, any, "wells", "concentration", TR, "[1.0]",
           "the concentration held at the well (injected,\nwith a flow rate)"),
    entry(K::table_array, "", "observations", ALL, "", "a point whose values go to observations.csv"),
    choice({}, "observations", "name", ALL, "\"well-3\"", "letters, digits, _ - . (required)"),
    ranged(K::number, any, "observations", "x", ALL, "350.0", ""),
    ranged(K::number, any, "observations", "y", P2D, "120.0", ""),
    entry(K::table, "", "flow", T2, "", "the velocity from a darcy2d result"),
    choice({}, "flow", "result", T2, "\"flow/post.msh\"", "q / porosity of each element"),
    entry(K::table, "", "time", TR, "", ""),
    ranged(K::number, nonneg, "time", "end", TR, "1.0", "tmax (1)"),
    ranged(K::number, positive, "time", "step", TR, "0.01", "dt (end/100)"),
    ranged(K::number, positive, "time", "output", TR, "0.1", "dto (end/10)"),
    ranged(K::number, unit, "time", "theta", TR, "0.5", "0 explicit .. 1 implicit (0.5)"),
    entry(K::table, "", "reaction", TR, "", ""),
    ranged(K::number, nonneg, "reaction", "rate", TR, "0.0", "Kappa (0); > 0 needs species = 3"),
    ranged(K::number, positive, "reaction", "time_constant", TR, "1.0", "tc (1)"),
    entry(K::table, "", "solver", ALL, "", ""),
    ranged(K::number, reltol, "solver", "tolerance", ALL, "1e-10", "fpar(1), relative, (0, 1)"),
    ranged(K::number, positive, "solver", "absolute_tolerance", ALL, "1e-30", "fpar(2), > 0"),
    integer(-2, 2, "solver", "stopping_test", ALL, "2", "ipar(3), -2..2 (2: |r| <= tol |b|)"),
    integer(0, int_max, "solver", "max_products", ALL, "20000",
            "ipar(6) (4 Nn, at least 1000); 0: no bound, and a\nsolve that does not converge never ends"),
    integer(0, 3, "solver", "preconditioning", ALL, "2", "ipar(2), 0..3 (2: on the right; 0: none)"),
    choice({"none", "ilu0", "amg"}, "solver", "preconditioner", ALL, "\"amg\"",
           "solver.txt: ilu0, amg or none (darcy2d: amg,\ntransport: ilu0)"),
    integer(1, int_max, "solver", "bc_iterations", TR, "50", "maxit (50)"),
    choice({"lagged", "implicit"}, "solver", "r_boundary", TR, "\"lagged\"",
           "solver.txt: the advective part of R edges from the\niterate (lagged), or in the system matrix"),
    integer(1, int_max, "solver", "drain_iterations", D2, "50", "the most solves while drains switch (50)"),
    ranged(K::number, positive, "solver", "bc_tolerance", TR, "1e-8", "Ctol (1e-8)"),
};

// The masks in the rows must be built from the same bit positions, or find_key and keys_of would
// pick the rows of another program.
unsigned bit(Program p) { return 1u << static_cast<unsigned>(p); }

// "darcy2d: NOTE", "transport: NOTE", ... for a key that not every program
// takes.
std::string for_programs(unsigned ps, std::string_view note)
{
    // The mask must equal one of these sets exactly. ALL, or a combination not listed, gets no
    // prefix, so a row with a new combination would be shown as if it held for every program
    // unless a case is added here.
    const char* p = ps == D2    ? "darcy2d"
                    : ps == T2  ? "transport2d"
                    : ps == T1  ? "transport1d"
                    : ps == TR  ? "transport"
                    : ps == P2D ? "2D"
                                : "";
    if (!*p)
        return std::string(note);
    // With an empty note the program alone is the note: y of an observation shows just "2D", while
    // bc_tolerance shows "transport: Ctol (1e-8)".
    return note.empty() ? std::string(p) : p + std::string(": ") + std::string(note);
}

// "  KEY = EXAMPLE    # NOTE", the note at column 36 (on a line of its own
// below a long key line), its continuation lines below it.
void help_line(std::string& out, const std::string& left, std::string_view note)
{
    // Counted from 0, so the # lands in column 36. For "species = 1" the line is 2 + 11 = 13
    // characters long and gets 22 spaces before the #.
    constexpr std::size_t col = 35;
    out += "  " + left;
    std::size_t at = 2 + left.size();
    bool first = true;
    // The first pass runs even for an empty note, and the break below then ends the line without a
    // #. Later passes run only while text remains, so a newline at the very end of a note adds no
    // line.
    while (first || !note.empty())
    {
        const std::size_t nl = note.find('\n');
        const std::string_view part = note.substr(0, nl);
        note = nl == std::string_view::npos ? std::string_view() : note.substr(nl + 1);
        if (part.empty() && first)
            break;
        // Starts a new line when the key text already reaches the note column. It also keeps col -
        // at from wrapping around, as both are unsigned.
        if (at >= col)
            out += '\n', at = 0;
        out.append(col - at, ' ').append("# ").append(part);
        // Now always beyond col, so a continuation part goes to a new line through the same test.
        at = col + 2 + part.size();
        first = false;
    }
    out += '\n';
}

} // namespace

// Returns null when the section has no such key for this program, even if another program takes
// it. The pointer refers to the constant table, so it stays valid while the program runs and must
// not be deleted. The search is linear.
const Key* find_key(std::string_view section, std::string_view name, Program p)
{
    for (const Key& k : schema)
        if (k.section == section && k.name == name && (k.programs & bit(p)))
            return &k;
    return nullptr;
}

// Gives the names in table order, including those that the help leaves out for want of an example.
// A section that does not exist, or has no key for the program, gives an empty list.
std::vector<std::string> keys_of(std::string_view section, Program p)
{
    std::vector<std::string> out;
    for (const Key& k : schema)
        if (k.section == section && (k.programs & bit(p)))
            out.emplace_back(k.name);
    return out;
}

std::string model_help()
{
    std::string out;
    for (const Key& top : schema)
    {
        // Rows of named sections are skipped here and printed by the inner loop under their table.
        if (!top.section.empty())
            continue;
        // Plain keys are printed where they stand in the table, so program, species and sx have to
        // come before the first table row; further down they would appear under some table's
        // header.
        if (top.kind != Kind::table && top.kind != Kind::tables && top.kind != Kind::table_array)
        {
            help_line(out, std::string(top.name) + " = " + std::string(top.example),
                      for_programs(top.programs, top.note));
            continue;
        }
        // Both the printed header and the section that the inner loop searches for: materials
        // becomes "materials.NAME", while wells stays "wells" and only its header gets double
        // brackets. Deeper sections such as mesh.rectangle never match, so their keys show only
        // through the example of the rectangle row.
        const std::string section = std::string(top.name) + (top.kind == Kind::tables ? ".NAME" : "");
        const std::string head = top.kind == Kind::table_array ? "[[" + section + "]]" : "[" + section + "]";
        out += '\n';
        help_line(out, head, for_programs(top.programs, top.note));
        for (const Key& k : schema)
            if (k.section == section && !k.example.empty())
            {
                // The header already names the section's programs, so a key is marked only when it
                // leaves out one of them. In [time] both masks are TR and the keys carry no
                // prefix; in [solver], open to ALL, bc_tolerance is marked as transport.
                const bool all = (k.programs & top.programs) == top.programs;
                help_line(out, std::string(k.name) + " = " + std::string(k.example),
                          all ? std::string(k.note) : for_programs(k.programs, k.note));
            }
    }
    return out;
}

} // namespace mk
