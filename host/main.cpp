// morvane-sim: a small modelling host that drives the Morvane library.
#include "app.h"

int main(int argc, char** argv) { return morvane::sim::runApplication(argc, argv); }
