// The built-in meshes: a rectangle of nx x ny quadrilaterals and a segment
// of n line elements, for models that need no Gmsh file.
#include "mesh.h"

namespace mk
{

Mesh builtin_mesh(const Model& m)
{
    const MeshSpec& s = m.mesh;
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
            const int e = i + nx * j + 1;
            mesh.ie(e, 1) = node(i, j);
            mesh.ie(e, 2) = node(i + 1, j);
            mesh.ie(e, 3) = node(i + 1, j + 1);
            mesh.ie(e, 4) = node(i, j + 1);
            mesh.ie(e, 5) = 1;
        }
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
