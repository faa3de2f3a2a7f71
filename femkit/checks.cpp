/*
 * Tests a deck's numbers against their allowed ranges and reports what fails, without changing the
 * data. The check functions only add to ierror and carry on after a fault, so one run lists the
 * bad entries together; the caller must therefore initialise ierror and pass the same counter
 * through its checks. Geometry faults take another path: they arrive already collected in a
 * QuadFault, and their own count goes straight to the stop.
 */
#include "checks.h"

#include "frame.h"

#include <string_view>

namespace fk
{

void stop_on_geometry(Out& fout, int e, const QuadFault& f)
{
    for (int q = 0; q < f.n; ++q)
    {
        const QuadFault::Point& p = f.at[q];
        // With corners set, p.i alone names the place; otherwise p.i and p.j are the two Gauss
        // indices.
        if (f.corners)
            fout.line("*** ABORT: Jac <= 0 at a corner (degenerate or non-convex element), e, k, Jac = ", e, p.i, p.Jac);
        else
            fout.line("*** ABORT: Jac(g1,g2) <= 0, e, g1, g2, Jac(g1,g2) = ", e, p.i, p.j, p.Jac);
    }
    stop_on_errors(fout, f.n);
}

void check_gauss(Out& fout, int& ierror, int Ng)
{
    if (Ng != 2)
        fault(fout, ierror, "*** ABORT: only Ng = 2 is currently allowed for");
}

void check_solver_controls(Out& fout, int& ierror, CIVec ipar, CVec fpar)
{
    if (!(fpar(1) > 0) || !(fpar(2) > 0))
        fault(fout, ierror, "*** ABORT: fpar(1) .le. 0. .or. fpar(2) .le. 0.");
    if (ipar(2) < 0 || ipar(2) > 3)
        fault(fout, ierror, "*** ABORT: ipar(2) .lt. 0 .or. ipar(2) .gt. 3");
    if (ipar(3) < -2 || ipar(3) > 2)
        fault(fout, ierror, "*** ABORT: ipar(3) .lt. -2 .or. ipar(3) .gt. 2");
}

void check_elements(Out& fout, int& ierror, int Ne, int Nn, int Nm, int nen, CIMat ie)
{
    for (int e = ie.lower()[0]; e <= Ne; ++e)
    {
        // The material sits just behind the nodes: with nen = 4, nodes are in columns 1 to 4 and
        // the material in column 5.
        bool bad = ie(e, nen + 1) < 1 || ie(e, nen + 1) > Nm;
        for (int k = 1; k <= nen; ++k)
            bad = bad || ie(e, k) < 1 || ie(e, k) > Nn;
        if (!bad)
            continue;
        // The line is put together piece by piece because its number of items depends on nen; the
        // count is therefore raised by hand below instead of through fault.
        fout.write(" *** ABORT: illegal ie(e,*), e, ie(e,*) = ");
        fout.put(' ');
        fout.put(e);
        for (int k = 1; k <= nen + 1; ++k)
        {
            fout.put(' ');
            fout.put(ie(e, k));
        }
        fout.end_line();
        ++ierror;
    }
}

void check_tensors(Out& fout, int& ierror, int Ne, CArr3 D)
{
    for (int e = D.lower()[0]; e <= Ne; ++e)
        if (!(D(e, 1, 1) >= 0 && D(e, 2, 1) >= 0 && D(e, 1, 2) >= 0 && D(e, 2, 2) >= 0))
            fault(fout, ierror, "*** ABORT: D(e,i,j)<0 for e = ", e);
}

void check_tensors(Out& fout, int& ierror, int Ne, CVec D)
{
    for (int e = 1; e <= Ne; ++e)
        if (!(D(e) >= 0))
            fault(fout, ierror, "*** ABORT: D(e,i,j)<0 for e = ", e);
}

void check_semidefinite(Out& fout, int& ierror, int Ne, CArr3 D)
{
    for (int e = D.lower()[0]; e <= Ne; ++e)
    {
        // Off-diagonal entries may be negative here. With D11 = 4, D22 = 1, D12 = 3 and D21 = 1,
        // dxy is 2 and 4 >= 4 passes; with D21 = 3, dxy is 3 and 4 < 9 fails.
        const double d11 = D(e, 1, 1), d22 = D(e, 2, 2), dxy = 0.5 * (D(e, 1, 2) + D(e, 2, 1));
        // The diagonal has to be tested first: two negative entries such as -2 and -3 have the
        // product 6 and could pass the determinant test.
        if (!(d11 >= 0 && d22 >= 0))
            fault(fout, ierror, "*** ABORT: negative diagonal entry D(e,i,i)<0 for e = ", e);
        else if (!(d11 * d22 >= dxy * dxy))
            fault(fout, ierror, "*** ABORT: D(e,*,*) not positive semi-definite, D11*D22 < ((D12+D21)/2)**2 for e = ",
                  e);
    }
}

void check_semidefinite(Out& fout, int& ierror, int Ne, CVec D)
{
    for (int e = 1; e <= Ne; ++e)
        if (!(D(e) >= 0))
            fault(fout, ierror, "*** ABORT: negative diagonal entry D(e,i,i)<0 for e = ", e);
}

void check_boundary(Out& fout, int& ierror, int Nb, int Ne, int nedge, CIVec BCi, CIMat BCe, int ecol, CCharVec BCtype,
                    const char* types)
{
    // The three tests are independent, so one entry can add up to three faults.
    for (int i = 1; i <= Nb; ++i)
    {
        if (BCe(i, ecol) < 1 || BCe(i, ecol) > Ne)
            fault(fout, ierror, "*** ABORT: illegal BCe");
        if (BCi(i) < 1 || BCi(i) > nedge)
            fault(fout, ierror, "*** ABORT: illegal BCi");
        const char c = BCtype(i);
        if (c == '\0' || std::string_view(types).find(c) == std::string_view::npos)
        {
            // a byte that does not print is echoed escaped, without quotes
            const auto u = static_cast<unsigned char>(c);
            const std::string shown = u >= 0x20 && u < 0x7f ? std::string(1, c) : quote_item({&c, 1}).substr(1, 4);
            fault(fout, ierror, "*** ABORT: illegal i, BCtype(i) = ", i, shown);
        }
    }
}

} // namespace fk
