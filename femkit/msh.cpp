/*
 * Writes a mesh and its data blocks in the text form of the Gmsh 2.2 format, line by line through
 * an Out. A block is a head with its count line, rows over an inclusive range of numbers, and a
 * tail; the whole-block functions call the three in that order with rows 1 to the count. A caller
 * that writes rows in pieces must keep that order and make its ranges add up to the count given to
 * the head, which is written before any row.
 */
#include "msh.h"

namespace fk
{

// The integer field, then a tab and the comment.
static void count_line(Out& post, int n, const char* comment)
{
    post.put_field(n, 10);
    post.put('\t');
    post.text(comment);
}

void msh_header(Out& post)
{
    post.text("$MeshFormat");
    post.text("2.2 0 8\t// version-number file-type data-size");
    post.text("$EndMeshFormat");
    post.text("");
}

// v is a plain array read from v[0], so callers copy the 1-based entries of their views into one
// first.
void msh_row(Out& post, int n, const double* v, int k)
{
    post.put_field(n, 10);
    for (int c = 0; c < k; ++c)
    {
        post.put(' ');
        post.put(v[c]);
    }
    post.end_line();
}

void msh_nodes_head(Out& post, int Nn)
{
    post.text("$Nodes");
    count_line(post, Nn, "// number-of-nodes");
}

// Both ends are written, so 1..50 is followed by 51..100; a range with n0 above n1 writes nothing.
void msh_node_rows(Out& post, int n0, int n1, CMat xy)
{
    for (int n = n0; n <= n1; ++n)
    {
        // The format has three coordinates per node, so the plane mesh gets z = 0.
        const double v[3] = {xy(n, 1), xy(n, 2), 0.0};
        msh_row(post, n, v, 3);
    }
}

void msh_nodes_tail(Out& post)
{
    post.text("// node-number x-coord y-coord z-coord");
    post.text("$EndNodes");
    post.text("");
}

void msh_nodes(Out& post, int Nn, CMat xy)
{
    msh_nodes_head(post, Nn);
    msh_node_rows(post, 1, Nn, xy);
    msh_nodes_tail(post);
}

void msh_elements_head(Out& post, int Ne)
{
    post.text("$Elements");
    count_line(post, Ne, "// number-of-elements");
}

// The material is column 5 of ie but is written before the nodes: element 7 with nodes 1 2 12 11
// and material 3 gives 7 3 1 3 1 2 12 11.
void msh_element_rows(Out& post, int e0, int e1, CIMat ie)
{
    for (int e = e0; e <= e1; ++e)
    {
        // number, type 3 (quadrangle), one tag: the material, the four nodes
        for (int v : {e, 3, 1, ie(e, 5), ie(e, 1), ie(e, 2), ie(e, 3), ie(e, 4)})
            post.put_field(v, 10);
        post.end_line();
    }
}

void msh_elements_tail(Out& post)
{
    post.text("// elm-number elm-type number-of-tags < tag > ... node-number-list");
    post.text("$EndElements");
    post.text("");
}

void msh_elements(Out& post, int Ne, CIMat ie)
{
    msh_elements_head(post, Ne);
    msh_element_rows(post, 1, Ne, ie);
    msh_elements_tail(post);
}

// The tag counts 1, 1 and 3 announce how many tag lines follow each, so a tag added here needs its
// count raised too. The tail must get the same value of nodes, or the closing keyword does not
// match.
void msh_data_head(Out& post, bool nodes, const char* name_line, double t, int step, int k, int count)
{
    post.text(nodes ? "$NodeData" : "$ElementData");
    count_line(post, 1, "// number-of-string-tags");
    post.text(name_line);
    count_line(post, 1, "// number-of-real-tags");
    post.put(' ');
    post.put(t);
    post.put('\t');
    post.text("// < real-tag > ... time");
    count_line(post, 3, "// number-of-integer-tags");
    count_line(post, step, "// step #");
    count_line(post, k, "// number of components");
    count_line(post, count, nodes ? "// number of nodes" : "// number of elements");
}

void msh_data_tail(Out& post, bool nodes, const char* closing)
{
    post.text(closing);
    post.text(nodes ? "$EndNodeData" : "$EndElementData");
    post.text("");
}

void msh_dispersion_head(Out& post, int Ne)
{
    msh_data_head(post, false, "\"diperssion tensor\"\t// < \"string-tag\" > ...", 0.0, 0, 9, Ne);
}

void msh_dispersion_rows(Out& post, int e0, int e1, CArr3 D)
{
    for (int e = e0; e <= e1; ++e)
    {
        // The 2x2 tensor is padded row by row to the nine components the head announces, with
        // zeros in the third row and column.
        const double v[9] = {D(e, 1, 1), D(e, 1, 2), 0, D(e, 2, 1), D(e, 2, 2), 0, 0, 0, 0};
        msh_row(post, e, v, 9);
    }
}

void msh_dispersion_tail(Out& post)
{
    msh_data_tail(post, false, "// elm-number number-of-nodes-per-element value ... Dxx, Dxy,.. Dzz");
}

void msh_dispersion(Out& post, int Ne, CArr3 D)
{
    msh_dispersion_head(post, Ne);
    msh_dispersion_rows(post, 1, Ne, D);
    msh_dispersion_tail(post);
}

} // namespace fk
