#include "transport1d.h"

int main() { return fk::run_program("transport1d", transport1d::run); }
