// The built-in meshes: a rectangle of nx x ny quadrilaterals and a segment
// of n line elements, for models that need no Gmsh file.
#include "mesh.h"

#include <limits>

namespace mk
{

// Builds a mesh directly from the sizes in the model: a size test in 64-bit arithmetic, then a 1D
// branch that returns early, then the 2D grid. Nodes and elements count from 1 and every element
// gets material 1, named "domain", so check_names later needs a model material of that name.
// Elements and rectangle sides are laid out counter-clockwise from the same node numbering.
Mesh builtin_mesh(const Model& m)
{
    const MeshSpec& s = m.mesh;
    // the programs hold 9 Nn and 5 Ne in 32-bit integers
    const long long Ne = s.ny > 0 ? static_cast<long long>(s.nx) * s.ny : s.nx,
                    Nn = s.ny > 0 ? static_cast<long long>(s.nx + 1) * (s.ny + 1) : s.nx + 1LL;
    // INT_MAX / 9 is 238609294 nodes and INT_MAX / 5 is 429496729 elements. A 20000 x 20000
    // rectangle passes on its 400000000 elements but is refused for its 400040001 nodes. The int
    // products further down rely on this test.
    if (Nn > std::numeric_limits<int>::max() / 9 || Ne > std::numeric_limits<int>::max() / 5)
        throw Failure{{m.path + ":" + std::to_string(s.line) + ": mesh." + (s.ny > 0 ? "rectangle" : "segment") + ": " +
                       std::to_string(Ne) + " elements and " + std::to_string(Nn) +
                       " nodes are too many for the programs' 32-bit sizes"}};
    Mesh mesh;
    mesh.dim = m.dim();
    mesh.materials = {"domain"};
    if (mesh.dim == 1)
    {
        mesh.source = "the built-in segment";
        mesh.kind = "material group", mesh.bkind = "boundary point";
        mesh.Ne = s.nx;
        mesh.Nn = s.nx + 1;
        mesh.xy.resize("xy", {mesh.Nn, 2});
        mesh.ie.resize("ie", {mesh.Ne, 3});
        for (int n = 1; n <= mesh.Nn; ++n)
            mesh.xy(n, 1) = s.x0 + s.width * (n - 1) / s.nx;
        for (int e = 1; e <= mesh.Ne; ++e)
        {
            mesh.ie(e, 1) = e;
            mesh.ie(e, 2) = e + 1;
            mesh.ie(e, 3) = 1;
        }
        // A boundary point has one node; the second slot is 0, as in the point groups of a Gmsh
        // mesh.
        mesh.boundaries["left"] = {{1, 0}};
        mesh.boundaries["right"] = {{mesh.Nn, 0}};
        return mesh;
    }
    mesh.source = "the built-in rectangle";
    mesh.kind = "material group", mesh.bkind = "boundary";
    const int nx = s.nx, ny = s.ny;
    mesh.Ne = nx * ny;
    mesh.Nn = (nx + 1) * (ny + 1);
    mesh.xy.resize("xy", {mesh.Nn, 2});
    mesh.ie.resize("ie", {mesh.Ne, 5});
    // node (i, j) is i + (nx+1) j + 1, element (i, j) is i + nx j + 1
    auto node = [&](int i, int j) { return i + (nx + 1) * j + 1; };
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i)
        {
            mesh.xy(node(i, j), 1) = s.x0 + s.width * i / nx;
            mesh.xy(node(i, j), 2) = s.y0 + s.height * j / ny;
        }
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i)
        {
            // With nx = 3, element (1, 1) is 1 + 3 + 1 = 5 and its corners are nodes 6, 7, 11, 10.
            const int e = i + nx * j + 1;
            mesh.ie(e, 1) = node(i, j);
            mesh.ie(e, 2) = node(i + 1, j);
            mesh.ie(e, 3) = node(i + 1, j + 1);
            mesh.ie(e, 4) = node(i, j + 1);
            mesh.ie(e, 5) = 1;
        }
    // Each segment keeps the domain on its left: bottom runs rightwards, right upwards, top
    // leftwards, left downwards. A corner node belongs to two sides.
    auto& bottom = mesh.boundaries["bottom"];
    auto& top = mesh.boundaries["top"];
    for (int i = 0; i < nx; ++i)
    {
        bottom.push_back({node(i, 0), node(i + 1, 0)});
        top.push_back({node(i + 1, ny), node(i, ny)});
    }
    auto& right = mesh.boundaries["right"];
    auto& left = mesh.boundaries["left"];
    for (int j = 0; j < ny; ++j)
    {
        right.push_back({node(nx, j), node(nx, j + 1)});
        left.push_back({node(0, j + 1), node(0, j)});
    }
    return mesh;
}

} // namespace mk
