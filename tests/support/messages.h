// The abort lines of the input checks that more than one program makes, in
// the form th::aborts() returns them (blanks collapsed).
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

namespace th::msg
{

inline const std::string Ng = "*** ABORT: only Ng = 2 is currently allowed for";
inline const std::string fpar = "*** ABORT: fpar(1) .le. 0. .or. fpar(2) .le. 0.";
inline const std::string ipar2 = "*** ABORT: ipar(2) .lt. 0 .or. ipar(2) .gt. 3";
inline const std::string ipar3 = "*** ABORT: ipar(3) .lt. -2 .or. ipar(3) .gt. 2";
inline const std::string BCe = "*** ABORT: illegal BCe";
inline const std::string BCi = "*** ABORT: illegal BCi";

// The run parameters of the transport programs.
inline const std::string por = "*** ABORT: porosity is not between 0 and 1";
inline const std::string Sx_tc = "*** ABORT: Sx, or tc .le. 0";
inline const std::string Kappa = "*** ABORT: Kappa < 0";
inline const std::string Kappa_Ns = "*** ABORT: for Kappa>0 Ns must be 3";
inline const std::string dt = "*** ABORT: dt .le. 0 or dto .le. 0";
inline const std::string Nt = "*** ABORT: Nt .lt. 0";
inline const std::string theta = "*** ABORT: theta <0 or theta>1";

// Text and numbers joined by blanks: line("*** ABORT: D(e,i,j)<0 for e =", {3}).
inline std::string line(const char* text, const std::vector<int>& values)
{
    std::string s = text;
    for (int v : values)
    {
        s += ' ';
        s += std::to_string(v);
    }
    return s;
}

// An element with its nodes and material, e.g. element(2, {2, 3, 99, 5, 1}).
inline std::string element(int e, std::initializer_list<int> ie)
{
    std::vector<int> v{e};
    v.insert(v.end(), ie);
    return line("*** ABORT: illegal ie(e,*), e, ie(e,*) =", v);
}
inline std::string D(int e) { return line("*** ABORT: D(e,i,j)<0 for e =", {e}); }
inline std::string BCtype(int i, char c)
{
    std::string s = line("*** ABORT: illegal i, BCtype(i) =", {i});
    s += ' ';
    s += c;
    return s;
}
inline std::string par(int m, int p) { return line("*** ABORT: illegal par(p,*,m), m, p =", {m, p}); }
inline std::string ierror(int n) { return line("*** ABORT: ierror =", {n}); }
// The stop after a value that is not a finite number reached a result file.
inline std::string nonfinite(const std::string& file)
{
    return "*** ABORT: a result that is not a finite number (NaN or infinity) was written to " + file;
}

} // namespace th::msg
