// Input checks that more than one program makes: the Gauss rule, the solver
// controls, a quadrilateral mesh, its tensors and the boundary entries. Each
// fault is one abort line, counted in ierror; the caller stops after all its
// checks (stop_on_errors).
#pragma once

#include "array.h"
#include "io.h"
#include "quad.h"
#include "settings.h"

namespace fk
{

// Writes a fault line and counts it.
template <class... T> void fault(Out& fout, int& ierror, const T&... items)
{
    fout.line(items...);
    ++ierror;
}

// The comparisons of every check are written so that a value that is not a
// number (NaN) fails them. The element checks take the elements from the
// first row of their arrays (1, or the first of a rank's block) to Ne.

// The faults of the geometry of element e, one abort line each, then the
// stop; nothing when it has none.
void stop_on_geometry(Out& fout, int e, const QuadFault& f);

// Only the rule of two points per direction.
void check_gauss(Out& fout, int& ierror, int Ng);
// fpar(1), fpar(2) > 0, ipar(2) in 0..3, ipar(3) in -2..2.
void check_solver_controls(Out& fout, int& ierror, CIVec ipar, CVec fpar);
// Elements of nen nodes, ie(e,1..nen) the nodes and ie(e,nen+1) the
// material: a node outside 1..Nn or a material outside 1..Nm (each element once).
void check_elements(Out& fout, int& ierror, int Ne, int Nn, int Nm, int nen, CIMat ie);
// Negative tensor entries (each element once), of 2x2 tensors or of scalars.
void check_tensors(Out& fout, int& ierror, int Ne, CArr3 D);
void check_tensors(Out& fout, int& ierror, int Ne, CVec D);
// The tensor itself (each element once): a negative diagonal entry, or else
// a symmetric part that is not positive semi-definite,
// D11 D22 < ((D12 + D21)/2)^2; of a scalar, D < 0.
void check_semidefinite(Out& fout, int& ierror, int Ne, CArr3 D);
void check_semidefinite(Out& fout, int& ierror, int Ne, CVec D);
// The check that the deck's settings name: check_tensors or check_semidefinite.
template <class T> void check_tensor_field(Out& fout, int& ierror, int Ne, T D, TensorCheck how)
{
    if (how == TensorCheck::semidefinite)
        check_semidefinite(fout, ierror, Ne, D);
    else
        check_tensors(fout, ierror, Ne, D);
}
// Boundary entries, entry by entry: element BCe(i,ecol), local edge BCi(i)
// in 1..nedge and type, the type being one of the characters of `types`.
void check_boundary(Out& fout, int& ierror, int Nb, int Ne, int nedge, CIVec BCi, CIMat BCe, int ecol, CCharVec BCtype,
                    const char* types);

} // namespace fk
