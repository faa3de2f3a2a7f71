// Assembly of the seven global matrices of transport2d.
//
// All seven share one pattern: adding an element block entry by entry into
// an empty matrix inserts every pair (ie(e,r), ie(e,c)) the first time it is
// met, whatever its value. The pattern is therefore built once for the whole
// mesh (fk::csr_pattern, exactly the order add-or-insert leaves), copied to
// the other six, and each element pair then finds its position once and adds
// its value into every matrix, in the same order of elements as entry-by-entry
// insertion and so with the same sums.
#include "t2d.h"

namespace t2d
{

namespace
{

// gmass += emass, gadv += eadv, gdisp += edisp; the flux operators += their
// element operators, each row divided by the element count of its node.
void assemble_element(int e, Model& M, const ElementMats& em, fk::Transport& T)
{
    const int* ia = T.gmass.ia.data();
    const int* ja = T.gmass.ja.data();
    for (int r = 1; r <= 4; ++r)
    {
        const int i = M.ie(e, r);
        const double b = M.nodemat(i, 1); // elements at node i
        for (int c = 1; c <= 4; ++c)
        {
            // position of (i, j) in the common pattern, which holds every pair
            // of the elements before the one that overflows it
            const int j = M.ie(e, c);
            int k = ia[i - 1];
            while (ja[k - 1] != j)
                ++k;
            fk::csr_add_at(T.gmass, k, em.emass[r][c], 1);
            fk::csr_add_at(T.gadv, k, em.eadv[r][c], 1);
            fk::csr_add_at(T.gdisp, k, em.edisp[r][c], 1);
            fk::csr_add_at(M.gqcx, k, em.eqcx[r][c], b);
            fk::csr_add_at(M.gqdx, k, em.eqdx[r][c], b);
            fk::csr_add_at(M.gqcy, k, em.eqcy[r][c], b);
            fk::csr_add_at(M.gqdy, k, em.eqdy[r][c], b);
        }
    }
}

} // namespace

void assemble_system(fk::Out& fout, const Sizes& sz, const fk::RunParams& P, Model& M, fk::Transport& T)
{
    const int efull = fk::csr_pattern(sz.Ne, sz.Nn, 4, M.ie, M.nodemat, T.gmass, sz.NnNd);
    fk::csr_copy_pattern(T.gmass, T.gadv);
    fk::csr_copy_pattern(T.gmass, T.gdisp);
    fk::csr_copy_pattern(T.gmass, M.gqcx);
    fk::csr_copy_pattern(T.gmass, M.gqdx);
    fk::csr_copy_pattern(T.gmass, M.gqcy);
    fk::csr_copy_pattern(T.gmass, M.gqdy);

    fk::QuadWork w(sz.Ng);
    ElementMats em;
    for (int e = 1; e <= sz.Ne; ++e)
    {
        fk::quad_geometry(fout, e, M.ie, M.xy, M.xg, w); // stops on a Jacobian <= 0
        supg_weights(e, M.ie, M.xy, M.V, M.aopt, w);
        element_matrices(e, P.Sx, M.V, M.D, M.wg, w, em);
        element_fluxes(e, M.ie, M.xy, M.V, M.D, em);
        if (e == efull)
            fk::csr_full(fout); // this element's entries do not fit the capacity
        assemble_element(e, M, em, T);
    }
}

} // namespace t2d
