// An aquifer between a water divide (west) and a river (east): till uplands
// in the west, a gravel valley in the east, an injection well and, 25 m from
// the river bank, a pumping well in the gravel. The river is two physical
// curves: the reach beside the pumping well, where the well draws river water
// into the aquifer, and the rest of it, where the river gains.
// Units: metres. mkdeck meshes this file with Gmsh (quadrilaterals).
lc = 20;

Point(1) = {0, 0, 0, lc};
Point(2) = {550, -60, 0, lc};
Point(3) = {1000, 80, 0, lc};
Point(4) = {1080, 520, 0, lc};
Point(5) = {520, 640, 0, lc};
Point(6) = {60, 560, 0, lc};
Point(7) = {-40, 280, 0, lc};
Point(8) = {450, 300, 0, lc};       // on the border between the zones
Point(9) = {700, 300, 0, lc / 4};   // the injection well
Point(10) = {1000, 220, 0, lc / 4}; // the pumping well
// the ends of the reach beside the pumping well, on the river's line from
// point 3 to point 4, where the flow of flow.toml has the heads below the
// river's stage (the well draws river water in)
Point(11) = {1000 + 80 * (190 - 80) / 440, 190, 0, lc};
Point(12) = {1000 + 80 * (250 - 80) / 440, 250, 0, lc};

Line(1) = {1, 2};   // south, closed
Line(2) = {2, 3};   // south, closed
Line(3) = {3, 11};  // the river, south of the reach
Line(10) = {11, 12}; // the reach
Line(11) = {12, 4}; // the river, north of the reach
Line(4) = {4, 5};   // north, closed
Line(5) = {5, 6};   // north, closed
Line(6) = {6, 7};   // the divide
Line(7) = {7, 1};   // the divide
Line(8) = {2, 8};   // border of the zones
Line(9) = {8, 5};

Curve Loop(1) = {1, 8, 9, 5, 6, 7};
Plane Surface(1) = {1};
Curve Loop(2) = {2, 3, 10, 11, 4, -9, -8};
Plane Surface(2) = {2};
Point{9, 10} In Surface{2};

Physical Surface("till") = {1};
Physical Surface("gravel") = {2};
Physical Curve("river") = {3, 11};
Physical Curve("reach") = {10};
Physical Curve("divide") = {6, 7};

// quadrilaterals only
Mesh.Algorithm = 6;
Mesh.RecombineAll = 1;
