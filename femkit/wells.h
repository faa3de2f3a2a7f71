// Wells coupled to the flow: the optional deck file wells.txt, shared by
// darcy2d and the transport programs. Its first record is the number of
// wells Nw, then one record per well:
//
//   e xi eta Q               darcy2d
//   e xi eta Q v Cin(1..Ns)  transport2d (transport1d: e xi Q v Cin(1..Ns))
//
// e the element that holds the well, (xi, eta) the well's local coordinates
// in it, Q its volume rate (> 0 injection, < 0 extraction); in the transport
// programs v = 1 when the deck's velocity field carries the well's water
// (the velocity of a flow model with this well), 0 when it does not, and
// Cin the concentration of each species in the injected water (read, and
// not used, for Q < 0).
#pragma once

#include "array.h"
#include "io.h"

#include <string>

namespace fk
{

struct Wells
{
    int Nw = 0;
    int dim = 2; // 2: (xi, eta), 1: xi
    int Ns = 0;  // species of the records; 0: darcy2d's records
    IArr e;      // (Nw)
    RMat xi;     // (Nw,2): xi, eta (eta = 0 in 1D)
    RVec Q;      // (Nw)
    IArr v;      // (Nw): 1 when the velocity carries the well's water (Ns > 0)
    RMat Cin;    // (Nw,Ns)
    std::string file;
};

// Reads the file when it exists (no file: no wells, false). An unreadable
// item, a number of wells below 0, or a file that ends before the last well
// is an IoError naming the file, the line and record and what was expected.
bool read_wells(Wells& w, int dim, int Ns, const std::string& name = "wells.txt");

// The wells' values, each fault one abort line counted in ierror that names
// the file and the record: the element outside 1..Ne, local coordinates
// outside [-1, 1], a rate that is not a finite number, and in the transport
// records a flag other than 0 or 1 and, for Q > 0, an injected
// concentration below 0 or not finite.
void check_wells(Out& fout, int& ierror, int Ne, const Wells& w);

// The shares N_k(xi, eta) of well i at the corners k = 1..4 of its element
// (1D: N_1, N_2 of its two ends): the values of the shape functions at the
// well, which sum to 1.
void well_shares(const Wells& w, int i, double N[4]);

} // namespace fk
