// Blocks of the result file post.msh (mesh, element data, node data).
// Count lines are a 10-character integer field, a tab and a comment; reals
// are written at full precision, each after one blank.
#pragma once

#include "array.h"
#include "io.h"

namespace fk
{

void msh_header(Out& post);
void msh_nodes(Out& post, int Nn, CMat xy);
// Quadrangles (element type 3) with the material number as their tag.
void msh_elements(Out& post, int Ne, CIMat ie);

// The name line and closing comment of a data block.
struct MshBlock
{
    const char* name;
    const char* closing;
};

// One row of a data block: the 10-character number, then the k reals.
void msh_row(Out& post, int n, const double* v, int k);
// "$ElementData" or "$NodeData" block header up to its count line.
void msh_data_head(Out& post, bool nodes, const char* name_line, double t, int step, int k, int count);
void msh_data_tail(Out& post, bool nodes, const char* closing);

// A data block of `count` rows; value(i, v) fills the k values of row i.
template <class F>
void msh_data(Out& post, bool nodes, const char* name_line, double t, int step, int k, int count, const char* closing,
              F value)
{
    msh_data_head(post, nodes, name_line, t, step, k, count);
    double v[9];
    for (int i = 1; i <= count; ++i)
    {
        value(i, v);
        msh_row(post, i, v, k);
    }
    msh_data_tail(post, nodes, closing);
}

// The element block "diperssion tensor" of a 2x2 tensor field D(e,i,j).
void msh_dispersion(Out& post, int Ne, CArr3 D);

// The same blocks in pieces, for writers that take their rows in ranges
// (n0..n1 are row numbers of the views): the keyword and count line, the
// rows, and the closing comment and keyword.
void msh_nodes_head(Out& post, int Nn);
void msh_node_rows(Out& post, int n0, int n1, CMat xy);
void msh_nodes_tail(Out& post);
void msh_elements_head(Out& post, int Ne);
void msh_element_rows(Out& post, int e0, int e1, CIMat ie);
void msh_elements_tail(Out& post);
void msh_dispersion_head(Out& post, int Ne);
void msh_dispersion_rows(Out& post, int e0, int e1, CArr3 D);
void msh_dispersion_tail(Out& post);

} // namespace fk
