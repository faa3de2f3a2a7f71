// Assembly of the five global matrices of the 1D model.
//
// All five share one pattern: the pairs of nodes that some element couples.
// It is built once, in the order that adding the element blocks entry by
// entry would leave it (a new entry at the front of its row), so that every
// stored position and every value equals that of an element-by-element
// add-or-insert; each element then finds the position of each of its pairs
// once and adds its values into all five matrices.
#include "t1d.h"

namespace t1d
{

int assemble_pattern_1d(const Sizes& N, fk::Transport& T, Model& M)
{
    const int efull = fk::csr_pattern(N.Ne, N.Nn, 2, M.ie, M.nodemat, T.gmass, N.NnNd);
    for (fk::Csr* B : {&T.gadv, &T.gdisp, &M.gqc, &M.gqd})
        fk::csr_copy_pattern(T.gmass, *B);
    return efull;
}

// g(i,j) += e(r,c) for i = ie(e,r), j = ie(e,c); the flux rows divided by the element count of node i
void elem_assemble_1d(int e, const Elem& el, fk::Transport& T, Model& M)
{
    fk::CIMat ie = M.ie, nodemat = M.nodemat;
    fk::CMat emass = el.emass, eadv = el.eadv, edisp = el.edisp, eqc = el.eqc, eqd = el.eqd;
    fk::CIVec icsr = T.gmass.ia, jcsr = T.gmass.ja;
    for (int r = 1; r <= 2; ++r)
    {
        const int i = ie(e, r);
        const double nmat = nodemat(i, 1);
        for (int c = 1; c <= 2; ++c)
        {
            const int k = fk::csr_find(icsr, jcsr, i, ie(e, c));
            fk::csr_add_at(T.gmass, k, emass(r, c), 1);
            fk::csr_add_at(T.gadv, k, eadv(r, c), 1);
            fk::csr_add_at(T.gdisp, k, edisp(r, c), 1);
            fk::csr_add_at(M.gqc, k, eqc(r, c), nmat);
            fk::csr_add_at(M.gqd, k, eqd(r, c), nmat);
        }
    }
}

} // namespace t1d
