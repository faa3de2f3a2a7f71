// mkdeck's run: the deck of a model file, step by step.
#include "run.h"

#include "boundary.h"
#include "deck.h"
#include "fields.h"
#include "place.h"

#include <cstdio>

namespace mk
{

namespace
{

// The summary of a deck written: sizes and materials, and what mkdeck changed
// or wrote otherwise than given.
void report(const Model& m, const Mesh& mesh, const DeckData& d, const std::string& out, const SlantedR& slanted,
            const TensorNotes& tensors, const std::vector<std::string>& notes)
{
    std::string matlist;
    for (std::size_t i = 0; i < mesh.materials.size(); ++i)
        matlist += (i ? ", " : "") + std::to_string(i + 1) + " " + item(mesh.materials[i]);
    std::printf("mkdeck: %s deck in %s: %d elements, %d nodes, %zu boundary entries, materials %s, Nd = %d\n",
                program_name(m.program), printable(out).c_str(), mesh.Ne, mesh.Nn, d.entries.size(), matlist.c_str(),
                d.Nd);
    if (mesh.reoriented)
        std::printf("mkdeck: %d elements turned to %s\n", mesh.reoriented,
                    mesh.dim == 2 ? "counter-clockwise order" : "run left to right");
    if (tensors.zeroed)
        std::printf("mkdeck: negative Dxy written as 0 in %d elements (dxy_negative = \"zero\")\n", tensors.zeroed);
    if (tensors.negative)
        std::printf("mkdeck: %s with Dxy < 0 in %d elements (flow or layering towards the north-west or the "
                    "south-east): solver.txt has the programs check the tensor itself (tensor_check = "
                    "semidefinite)\n",
                    m.transport() ? "dispersion" : "conductivity", tensors.negative);
    for (const auto& n : notes)
        std::printf("mkdeck: %s\n", n.c_str());
    if (slanted.edges)
        std::printf("mkdeck: R values written as given on %d slanted edges: the programs take the value and the "
                    "outflow u c over the edge's length along one axis (down to %.4g of its length), so the "
                    "concentration there tends to value/u and the R flux is that fraction of length x value\n",
                    slanted.edges, slanted.least);
}

} // namespace

void run(const std::string& model_file, const std::string& out, const Limits& lim)
{
    // 1. The model file, every key and value checked.
    const Model m = read_model(model_file);

    // 2. The mesh: read or built in, elements oriented, groups matched to the model.
    Mesh mesh = model_mesh(m, lim);
    const NodeElements ne(mesh);
    DeckData d;
    d.Nd = ne.Nd;

    // 3. Materials: the model's material of each material group of the mesh.
    const std::vector<const Material*> mats = material_table(m, mesh);

    // 4. Boundaries: the entries of the model's boundaries and concentration wells.
    const SlantedR slanted = boundaries(m, mesh, ne, d.entries);

    // 5. Wells and observation points: the mass-rate wells of a transport
    //    model as loads at their points; every observation point inside the
    //    mesh.
    const std::vector<PointLoad> loads = well_loads(m, mesh);
    check_observations(m, mesh);

    // 6. Flow: the materials' fields at their elements; conductivity, or
    //    velocity (own or of the flow result) and dispersion; the wells
    //    coupled to the flow (wells.txt).
    const ElementFields fields = element_fields(m, mesh, mats);
    std::vector<FlowWell> flow_wells;
    const TensorNotes tensors = element_flow(m, mesh, mats, lim, fields, d.D, d.v, flow_wells);
    d.semidefinite = tensors.negative > 0;
    d.wells = deck_wells(m, mesh, mats, flow_wells);

    // 7. Nodal fields: sources with the mass-rate wells' loads, start values.
    nodal_fields(m, mesh, mats, loads, d.src, d.init);

    // 8. Write the deck aside and move it into place.
    check_values(m, mesh, mats, d);
    Staging st(out);
    st.commit(write_deck(st.dir(), m, mesh, mats, d));
    report(m, mesh, d, out, slanted, tensors, fields.notes);
}

} // namespace mk
