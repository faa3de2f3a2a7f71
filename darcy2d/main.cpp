#include "darcy2d.h"

int main() { return fk::run_program("darcy2d", darcy2d::run); }
