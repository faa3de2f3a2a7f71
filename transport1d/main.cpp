#include "t1d.h"

int main() { return fk::run_program("transport1d", t1d::run); }
