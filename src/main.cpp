/*
 * Hands the arguments to run_app, which ends the process itself.
 */
#include "core/run_app.h"

int main(int argc, char** argv) { velna::run_app(argc, argv); }
