// The model file of mkdeck: which program, the mesh, the materials, the
// boundaries, the wells and the run parameters, read from TOML and checked.
#pragma once

#include "diag.h"
#include "schema.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace mk
{

// Per-species values (only the first Ns are used).
using Species = std::array<double, 3>;

// A symmetric 2x2 tensor.
struct Tensor
{
    double xx = 0, yy = 0, xy = 0;
};

// A parameter of a material given per element (conductivity, dispersion,
// dispersivities): the cells of an ESRI ASCII grid, or a seeded stationary
// Gaussian field of the parameter's logarithm.
struct FieldSpec
{
    enum class Kind
    {
        grid,
        lognormal
    } kind = Kind::grid;
    long line = 0;    // of its table in the model file
    std::string key;  // "materials.sand.conductivity"
    std::string file; // grid: the path, resolved against the model's folder
    // lognormal: mean and variance of the logarithm, correlation lengths
    // (1D: lx), seed
    double mean = 0, variance = 0, lx = 1, ly = 1;
    std::uint64_t seed = 0;
};

struct Material
{
    std::string name;
    long line = 0; // of its table in the model file
    // darcy2d
    Tensor k;          // conductivity
    double source = 0; // per unit area
    double head = 0;   // start value of the solve
    // transport programs
    double porosity = 1;
    double vx = 0, vy = 0; // pore velocity
    bool has_dispersion = false;
    Tensor disp;                                  // given directly, or
    double alpha_l = 0, alpha_t = 0, diff = 0;    // dispersivities and diffusion
    // dxy_negative: the true tensor, Dxy < 0 written as 0, or refused
    enum class NegativeDxy
    {
        keep,
        zero,
        refuse
    } negative_dxy = NegativeDxy::keep;
    Species src{}, c0{};                          // source per unit area, initial concentration
    bool has_decay = false;                       // retardation or decay given
    Species R{1, 1, 1}, lambda{};                 // retardation factor, decay rate
    double w0 = 1;                                // memory model: weight of the current concentration
    std::vector<std::pair<double, double>> terms; // (weight, rate) of each memory term
    // the parameters given per element, by key ("conductivity", "dispersion",
    // "alpha_l", "alpha_t"), in place of the values above
    std::map<std::string, FieldSpec> fields;
};

// The boundary types besides the programs' own 'D', 'N' and 'R': darcy2d's
// rivers and drains, written to rivers.txt and drains.txt.
constexpr char river = 'v', drain = 'w';

struct Boundary
{
    std::string name;
    long line = 0;
    char type = 'D'; // 'D', 'N', 'R', river or drain
    Species value{};
    double level = 0, conductance = 0; // river: stage; drain: elevation
};

struct Well
{
    long line = 0;
    std::string label; // "wells[1]" or "wells[1] (its name)", for messages
    std::string name;  // its name, or "wells[1]"
    double x = 0, y = 0;
    bool has_rate = false, has_conc = false, has_flow = false;
    Species rate{}, conc{};
    double flow_rate = 0; // water per unit time (transport)
};

// An observation point: its values go to observations.csv at every output.
struct Observation
{
    long line = 0;
    std::string name;
    double x = 0, y = 0;
};

// The mesh: a file (Gmsh .msh or .geo), or a built-in rectangle (2D) or
// segment (1D).
struct MeshSpec
{
    std::string file; // path as resolved against the model's folder; empty: built-in
    long line = 0;    // of the file key, or of the built-in mesh's table
    int nx = 0, ny = 0;
    double width = 1, height = 1, x0 = 0, y0 = 0;
};

struct Run
{
    int Ns = 1;
    double Sx = 1;
    double tmax = 1, dt = 0, dto = 0, theta = 0.5; // dt, dto 0: from tmax
    double kappa = 0, tc = 1;
    int ipar2 = 0, ipar3 = 2; // ipar2 from the preconditioner when not given
    long ipar6 = -1;          // -1: from the mesh size
    double fpar1 = 1e-10, fpar2 = 1e-30;
    int maxit = 50;
    double ctol = 1e-8;
    int drain_maxit = 50;
    std::string preconditioner; // "ilu0", "amg" or "none"; empty: no solver.txt (ipar2 = 0)
    bool r_implicit = false;    // r_boundary = "implicit"
};

struct Model
{
    std::string path; // the model file
    Program program = Program::darcy2d;
    MeshSpec mesh;
    std::vector<Material> materials; // in the order of the model file
    std::vector<Boundary> boundaries;
    std::vector<Well> wells;
    std::vector<Observation> observations;
    Run run;
    std::string flow; // darcy2d result whose flux gives the velocity; empty: none
    long flow_line = 0;
    int dim() const { return program == Program::transport1d ? 1 : 2; }
    bool transport() const { return program != Program::darcy2d; }
};

// Reads and checks the model file; every fault is listed in the Failure.
Model read_model(const std::string& path);

} // namespace mk
