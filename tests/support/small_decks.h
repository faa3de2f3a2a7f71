// Small decks of the transport programs that end normally, which the tests
// of several files start from.
#pragma once

#include "tools/deck_transport1d.h"
#include "tools/deck_transport2d.h"

namespace th
{

// A 4 x 2 plane in a flow along x, fed through the left side at C = 1.
inline deck::Transport2dCase plane_case()
{
    deck::Transport2dCase c;
    c.g = {4, 2, 2.0, 1.0};
    c.Vx = 1, c.Vy = 0;
    c.Dxx = c.Dyy = 0.05;
    c.dt = 0.05, c.tmax = 0.2, c.dto = 0.1;
    c.left.type = 'D';
    c.left.value = [](int, double, double) { return 1.0; };
    c.right.type = 'N';
    return c;
}

// A column of 10 elements in a flow, fed at its first end.
inline deck::Column column_case()
{
    deck::Column c;
    c.ne = 10;
    c.v = 0.5, c.D = 0.01;
    c.tmax = 0.4, c.dt = 0.1, c.dto = 0.1;
    return c;
}

} // namespace th
